// The loader's show in a web page. Runs the folder's LOADER.EXE on the
// emulated PC that dosbox.conf describes (the npm package "emulators": DOSBox
// built for WebAssembly, in emulators/), draws each frame the emulator renders
// on the canvas, plays its sound and forwards Esc.
//
// show.json names the configuration and the files that go onto drive C:.
// SHOW.BAT runs the loader, records its errorlevel in C:\RC.TXT, then writes
// C:\END.TXT and waits without printing: the page reads both files to learn
// that the show is over. Then it stops the emulator and ends its worker; the
// canvas keeps the last frame, the credits.
"use strict";
(() => {
  const KEY_ESC = 256;  // the emulator's key code for Esc
  const PICTURE_WIDTH = 640, PICTURE_HEIGHT = 480;  // the scale is set for these
  const SAMPLE_RATE = 44100;  // dosbox.conf's [mixer] rate
  const POLL_MS = 250;
  // The loader draws its picture at once after setting the mode; the frames
  // stop when the drawing is done. This long without a new frame of the
  // picture's mode, the picture is on the screen.
  const SETTLED_MS = 250;

  const screen = document.getElementById("screen");
  const canvas = screen.getContext("2d", { alpha: false });
  const startButton = document.getElementById("start");
  const escButton = document.getElementById("esc");
  const againButton = document.getElementById("again");
  const statusLine = document.getElementById("status");
  const titleLine = document.querySelector("h1");
  const stage = document.getElementById("stage");
  const bar = document.getElementById("bar");

  // The show's state, for a person at the browser's console and for tests:
  // the emulator's command interface (its screenshot, files, keys, sound).
  const show = {
    state: "idle",  // idle, loading, running, over, failed
    ci: null,
    errorlevel: null,
    startedAt: null,  // performance.now() at the start
    firstFrameAt: null,  // performance.now() when the first frame was drawn
    // performance.now() when the picture was on the screen: from then on
    // (and not before, or a key pressed while DOS boots would end the show
    // before it is seen) keys go to the emulator.
    pictureShownAt: null,
  };
  window.loaderShow = show;

  function say(text) {
    statusLine.textContent = text;
  }

  // Device pixels per emulated pixel: the largest whole number that fits
  // the window (at least one), so that every pixel stays a sharp square; in a
  // window narrower than the picture, a half (every other pixel) or, narrower
  // still, exactly the window's width.
  function scaleFor(width, height) {
    const whole = Math.floor(Math.min(width / PICTURE_WIDTH, height / PICTURE_HEIGHT));
    if (whole >= 1 || width >= PICTURE_WIDTH) return Math.max(1, whole);
    return width >= PICTURE_WIDTH / 2 ? 1 / 2 : width / PICTURE_WIDTH;
  }

  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const spareHeight = titleLine.offsetHeight + bar.offsetHeight + 24;
    const width = document.documentElement.clientWidth;
    const height = window.innerHeight - spareHeight;
    const scale = scaleFor(width * ratio, height * ratio) / ratio;
    screen.style.width = (screen.width * scale) + "px";
    screen.style.height = (screen.height * scale) + "px";
    // The stage keeps the picture's size in the text mode too, so that the
    // buttons below stay where they were.
    stage.style.width = (PICTURE_WIDTH * scale) + "px";
    stage.style.height = (PICTURE_HEIGHT * scale) + "px";
  }

  // Frames arrive as RGB or RGBA bytes; the latest one is drawn at the
  // display's next refresh.
  let frame = null;
  let image = null;
  let drawQueued = false;

  let settle = null;

  function pictureShown() {
    settle = null;
    show.pictureShownAt = performance.now();
    escButton.hidden = false;
  }

  function onFrameSize(width, height) {
    screen.width = width;
    screen.height = height;
    image = canvas.createImageData(width, height);
    fit();
  }

  function onFrame(rgb, rgba) {
    frame = rgb || rgba;
    if (show.pictureShownAt === null && screen.width === PICTURE_WIDTH && screen.height === PICTURE_HEIGHT) {
      clearTimeout(settle);
      settle = setTimeout(pictureShown, SETTLED_MS);
    }
    if (!drawQueued) {
      drawQueued = true;
      requestAnimationFrame(draw);
    }
  }

  function draw() {
    drawQueued = false;
    if (!frame || !image) return;
    const out = image.data;
    const step = frame.length === out.length ? 4 : 3;
    for (let i = 0, o = 0; o < out.length; i += step, o += 4) {
      out[o] = frame[i];
      out[o + 1] = frame[i + 1];
      out[o + 2] = frame[i + 2];
      out[o + 3] = 255;
    }
    canvas.putImageData(image, 0, 0);
    if (show.firstFrameAt === null) show.firstFrameAt = performance.now();
  }

  // The emulator's mono samples, played in the order they come. Made on the
  // first click: browsers start sound only after a gesture.
  class SoundOut {
    constructor() {
      const Context = window.AudioContext || window.webkitAudioContext;
      try {
        this.context = new Context({ sampleRate: SAMPLE_RATE });
      } catch (e) {
        this.context = new Context();
      }
      this.queue = [];
      this.offset = 0;
      this.queued = 0;
      this.node = this.context.createScriptProcessor(2048, 0, 1);
      this.node.onaudioprocess = (event) => this.fill(event.outputBuffer.getChannelData(0));
      this.node.connect(this.context.destination);
    }

    push(samples) {
      // More than a quarter of a second waiting: the output fell behind,
      // so the oldest samples go rather than the delay growing.
      while (this.queued > SAMPLE_RATE / 4 && this.queue.length) {
        this.queued -= this.queue[0].length - this.offset;
        this.queue.shift();
        this.offset = 0;
      }
      this.queue.push(samples.slice());
      this.queued += samples.length;
    }

    clear() {
      this.queue = [];
      this.offset = 0;
      this.queued = 0;
    }

    fill(out) {
      let at = 0;
      while (at < out.length && this.queue.length) {
        const head = this.queue[0];
        const n = Math.min(out.length - at, head.length - this.offset);
        out.set(head.subarray(this.offset, this.offset + n), at);
        at += n;
        this.offset += n;
        this.queued -= n;
        if (this.offset === head.length) {
          this.queue.shift();
          this.offset = 0;
        }
      }
      out.fill(0, at);
    }
  }
  let sound = null;
  let escDown = false;  // a press of Esc went to this run's emulator

  async function fetchOk(name) {
    const response = await fetch(name);
    if (!response.ok) throw new Error(name + ": HTTP " + response.status);
    return response;
  }

  async function start() {
    show.state = "loading";
    show.errorlevel = null;
    show.startedAt = performance.now();
    show.firstFrameAt = null;
    show.pictureShownAt = null;
    escDown = false;
    startButton.hidden = true;
    againButton.hidden = true;
    say("Loading…");
    if (!sound) sound = new SoundOut();
    sound.context.resume();
    sound.clear();
    try {
      const manifest = await (await fetchOk("show.json")).json();
      const config = await (await fetchOk(manifest.config)).text();
      const files = await Promise.all(manifest.files.map(async (name) => ({
        path: name,
        contents: new Uint8Array(await (await fetchOk(name)).arrayBuffer()),
      })));
      emulators.pathPrefix = "emulators/";
      const ci = await emulators.dosboxWorker([
        { dosboxConf: config, jsdosConf: { version: emulators.version } }, ...files]);
      show.ci = ci;
      show.state = "running";
      say("");
      const events = ci.events();
      const current = (handler) => (...args) => { if (show.ci === ci) handler(...args); };
      events.onFrameSize(current(onFrameSize));
      events.onFrame(current(onFrame));
      events.onSoundPush(current((samples) => sound.push(samples)));
      events.onExit(() => {
        if (show.ci === ci && show.state === "running") failed(new Error("the emulator stopped"));
      });
      if (ci.width() > 0) onFrameSize(ci.width(), ci.height());
      watchForEnd(ci);
    } catch (e) {
      failed(e);
    }
  }

  async function watchForEnd(ci) {
    try {
      while (show.ci === ci && show.state === "running") {
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
        const names = ((await ci.fsTree()).nodes || []).map((node) => node.name.toUpperCase());
        if (!names.includes("END.TXT")) continue;
        if (show.ci !== ci) return;
        const record = names.includes("RC.TXT") ? new TextDecoder().decode(await ci.fsReadFile("RC.TXT")) : "";
        show.errorlevel = /^\d+/.test(record) ? Number.parseInt(record, 10) : null;
        show.state = "over";
        say(show.errorlevel === 0 ? "The show is over." :
          "The show is over: the loader ended with errorlevel " + (show.errorlevel ?? "unknown") + ".");
        await stop(ci);
        againButton.hidden = false;
      }
    } catch (e) {
      if (show.ci === ci) failed(e);
    }
  }

  // Nothing runs once the show is over: the emulator stops, its worker ends,
  // the sound output is suspended, and the canvas keeps what it shows.
  async function stop(ci) {
    clearTimeout(settle);
    settle = null;
    escButton.hidden = true;
    if (sound) {
      sound.clear();
      sound.context.suspend();
    }
    await ci.exit().catch(() => {});
  }

  function failed(error) {
    show.state = "failed";
    if (show.ci) stop(show.ci);
    againButton.hidden = false;
    say("The show could not run: " + error.message);
    console.error(error);
  }

  async function again() {
    show.ci = null;
    againButton.hidden = true;
    start();
  }

  // Esc: the key itself once the picture is on the screen, and a button for
  // touch screens (held for as long as it is pressed, like the key; a
  // keyboard activation of the button is one press). A release goes only
  // after a press that went.
  function keysOpen() {
    return show.ci && show.state === "running" && show.pictureShownAt !== null;
  }
  function sendEsc(pressed) {
    if (!keysOpen() || pressed === escDown) return;
    escDown = pressed;
    show.ci.sendKeyEvent(KEY_ESC, pressed);
  }
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !keysOpen()) return;
    event.preventDefault();
    if (!event.repeat) sendEsc(true);
  });
  document.addEventListener("keyup", (event) => {
    if (event.key !== "Escape" || !keysOpen()) return;
    event.preventDefault();
    sendEsc(false);
  });
  let escHeld = false;
  escButton.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    escButton.setPointerCapture(event.pointerId);
    escHeld = true;
    sendEsc(true);
  });
  for (const type of ["pointerup", "pointercancel"]) {
    escButton.addEventListener(type, () => {
      if (escHeld) sendEsc(false);
      escHeld = false;
    });
  }
  escButton.addEventListener("click", (event) => {
    if (event.detail === 0 && keysOpen()) show.ci.simulateKeyPress(KEY_ESC);
  });

  startButton.addEventListener("click", start);
  againButton.addEventListener("click", again);
  window.addEventListener("resize", fit);
  fit();
})();
