// The loader's web page in a real browser: Debian's Chromium, headless,
// driven by playwright-core, against the folder served on 127.0.0.1 by a
// server of this test's own.
//
//   node browser_test.mjs CASE
//
// CASE:
//   loader   build/web, our own loader (make web), in a wide window: Esc
//            pressed again and again from the click on goes nowhere until the
//            picture is on the screen; the emulator's frame while the loader
//            waits equals the stored picture pixel for pixel, the canvas shows
//            it at the largest whole scale that fits, its sound is not silent,
//            Esc on the keyboard ends the show with errorlevel 0, the text
//            screen holds the credits as in the native DOSBox run, the
//            emulator's worker ends and the canvas keeps the credits, and "Run
//            it again" starts the show anew.
//   fixture  the same for a loader that mkloader --web makes here from small
//            files of this test (a BMP picture, a .BIN credits screen, a song
//            in mkcmf notation, a title with HTML's special characters), in a
//            window 320 pixels wide (the canvas at half scale, every pixel one
//            of the picture's, nothing off the window), ended with the page's
//            Esc button.
//   errors   mkloader --web's bad inputs: one line, the exit code, nothing
//            written.
//
// Environment: WEB_DIR (build/web), ASSETS (build/assets), MKLOADER,
// SCREEN_CHECK (tests/dosbox's compare tool), READSCR (READSCR.COM),
// PLAYWRIGHT (the playwright-core package directory), CHROMIUM (the browser).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { pngPixels } from "./png_pixels.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) fail(`${name} is not set`);
  return value;
};

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exit(1);
}

// Bounds of every wait, in milliseconds.
const START_TIMEOUT = 20000;  // the emulator's first frame after the click
const PICTURE_TIMEOUT = 30000;  // the stored picture on the emulator's screen
const SOUND_TIMEOUT = 5000;  // sound after the picture is complete
const END_TIMEOUT = 30000;  // Esc to the end of the show
const SILENCE = 0.01;  // a sample peak at or below this is silence
const STOP_TIMEOUT = 10000;  // the end of the show to the end of the emulator's worker

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "web-test-"));
process.on("exit", () => fs.rmSync(scratch, { recursive: true, force: true }));

// The stored 6-bit DAC palette as the emulator renders it: (v << 2) | (v >> 4).
function expectedRgba(pictureBin, paletteBin) {
  const indices = fs.readFileSync(pictureBin);
  const palette = fs.readFileSync(paletteBin);
  if (indices.length !== 640 * 480 || palette.length !== 768) fail(`${pictureBin} or ${paletteBin}: wrong size`);
  const rgba = Buffer.alloc(640 * 480 * 4);
  for (let i = 0; i < indices.length; ++i) {
    for (let c = 0; c < 3; ++c) {
      const v = palette[3 * indices[i] + c];
      rgba[4 * i + c] = (v << 2) | (v >> 4);
    }
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

const MIME = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".json": "application/json",
  ".wasm": "application/wasm", ".conf": "text/plain", ".txt": "text/plain",
};

// A static server of the folder on 127.0.0.1, on a port the system picks.
async function serve(folder) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = path.join(folder, name.endsWith("/") ? name + "index.html" : name);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": MIME[path.extname(file)] ?? "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

// The run's SHOW.BAT with READSCR.COM after the errorlevel record, as in
// the native DOSBox run: it saves the text screen (SCREEN.BIN) and the
// cursor and keyboard buffer (STATE.BIN) before anything else can print.
function withReadscr(showBat) {
  const end = "echo end>C:\\END.TXT\r\n";
  if (!showBat.includes(end)) fail("SHOW.BAT has no end marker line");
  return showBat.replace(end, "READSCR.COM\r\n" + end);
}

async function runShow({ folder, title, pictureBin, paletteBin, creditsBin, esc, viewport, canvasWidth }) {
  const { chromium } = createRequire(import.meta.url)(env("PLAYWRIGHT"));
  const expected = expectedRgba(pictureBin, paletteBin);
  const readscr = fs.readFileSync(env("READSCR"));
  const server = await serve(folder);
  const origin = `http://127.0.0.1:${server.address().port}`;
  // Any host but this one fails to resolve, and every request is recorded.
  const browser = await chromium.launch({
    executablePath: env("CHROMIUM"),
    args: ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"],
  });
  const elsewhere = [];
  const problems = [];
  try {
    const page = await browser.newPage({ viewport });
    const workers = new Set();
    page.on("worker", (worker) => {
      workers.add(worker);
      worker.on("close", () => workers.delete(worker));
    });
    page.on("request", (r) => {
      const url = new URL(r.url());
      if (url.protocol !== "blob:" && url.protocol !== "data:" && url.origin !== origin) elsewhere.push(r.url());
    });
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.route(`${origin}/show.json`, async (route) => {
      const manifest = JSON.parse(fs.readFileSync(path.join(folder, "show.json"), "utf8"));
      manifest.files.push("READSCR.COM");
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(manifest) });
    });
    await page.route(`${origin}/SHOW.BAT`, (route) =>
      route.fulfill({ body: withReadscr(fs.readFileSync(path.join(folder, "SHOW.BAT"), "latin1")) }));
    await page.route(`${origin}/READSCR.COM`, (route) => route.fulfill({ body: readscr }));

    await page.goto(`${origin}/`);
    const shown = await page.evaluate(() => [document.title, document.querySelector("h1").textContent]);
    if (shown[0] !== title || shown[1] !== title) fail(`page title ${JSON.stringify(shown)}, expected ${JSON.stringify(title)}`);

    const clicked = Date.now();
    await page.click("#start");
    // Esc, again and again, while DOS boots and the loader draws: none of it
    // may reach the emulator, nor the Esc button show, before the picture.
    // Each press is sent in the page in one step with the look at its state,
    // so none comes after the picture by accident.
    let early = 0;
    for (const deadline = Date.now() + START_TIMEOUT + PICTURE_TIMEOUT; ;) {
      const now = await page.evaluate(() => {
        const now = { state: window.loaderShow.state, shown: window.loaderShow.pictureShownAt,
          escButton: !document.getElementById("esc").hidden };
        if (now.state !== "failed" && now.shown === null)
          for (const type of ["keydown", "keyup"]) document.dispatchEvent(new KeyboardEvent(type, { key: "Escape", bubbles: true }));
        return now;
      });
      if (now.state === "failed" || now.shown !== null) break;
      if (now.escButton) fail("the Esc button shows before the picture is on the screen");
      if (Date.now() > deadline) fail(`the picture was not on the screen within ${START_TIMEOUT + PICTURE_TIMEOUT} ms of the click`);
      if (now.state === "running") ++early;
      await page.waitForTimeout(10);
    }
    const start = await page.evaluate(() => ({ ...window.loaderShow, ci: undefined, status: document.getElementById("status").textContent }));
    if (start.state === "failed") fail(`the page could not start the show: ${start.status}`);
    if (early === 0) fail("no Esc was pressed while the emulator started");
    console.error(`first frame ${Math.round(start.firstFrameAt - start.startedAt)} ms after the start, the picture shown ` +
      `${Math.round(start.pictureShownAt - start.startedAt)} ms; ${early} early presses of Esc`);

    // The emulator's own sound output from here on; and its last frame and
    // the files of drive C: at the end, as the page stops it.
    await page.evaluate(() => {
      const ci = window.loaderShow.ci, exit = ci.exit.bind(ci);
      window.testEnd = null;
      ci.exit = async () => {
        const text = (name) => ci.fsReadFile(name).then((b) => Array.from(b));
        const shot = await ci.screenshot();
        window.testEnd = { rc: await text("RC.TXT"), screen: await text("SCREEN.BIN"), cursorAndKeys: await text("STATE.BIN"),
          shot: { width: shot.width, height: shot.height, data: Array.from(shot.data) } };
        return exit();
      };
      window.testSound = { peak: 0, samples: 0 };
      window.loaderShow.ci.events().onSoundPush((samples) => {
        for (const v of samples) window.testSound.peak = Math.max(window.testSound.peak, Math.abs(v));
        window.testSound.samples += samples.length;
      });
    });

    // The emulator's screenshot against the stored picture, compared in the page.
    await page.evaluate((b64) => {
      window.testExpected = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    }, expected.toString("base64"));
    const compare = () => page.evaluate(async () => {
      const shot = await window.loaderShow.ci.screenshot();
      if (shot.width !== 640 || shot.height !== 480) return { mismatches: -1, size: `${shot.width}x${shot.height}` };
      const want = window.testExpected;
      let mismatches = 0, first = -1;
      for (let i = 0; i < want.length; i += 4) {
        if (shot.data[i] !== want[i] || shot.data[i + 1] !== want[i + 1] || shot.data[i + 2] !== want[i + 2]) {
          if (first < 0) first = i;
          ++mismatches;
        }
      }
      const at = first / 4;
      return { mismatches, first: first < 0 ? null : { x: at % 640, y: Math.floor(at / 640),
        got: Array.from(shot.data.slice(first, first + 3)), want: Array.from(want.slice(first, first + 3)) } };
    });
    let report;
    for (const deadline = Date.now() + PICTURE_TIMEOUT; ;) {
      report = await compare();
      if (report.mismatches === 0) break;
      if (Date.now() > deadline) fail(`the emulator's frame is not the stored picture after ${PICTURE_TIMEOUT} ms: ${JSON.stringify(report)}`);
      await page.waitForTimeout(200);
    }
    console.error(`the stored picture on the emulator's screen ${Date.now() - clicked} ms after the click`);

    // The canvas shows the frame at the scale for the window, unsmoothed,
    // and all of it is in the window.
    const look = await page.evaluate(() => {
      const c = document.getElementById("screen"), r = c.getBoundingClientRect();
      return { width: c.width, left: r.left, right: r.right, window: document.documentElement.clientWidth,
        css: r.width * devicePixelRatio, rendering: getComputedStyle(c).imageRendering };
    });
    if (look.width !== 640 || look.css !== canvasWidth || look.left < 0 || look.right > look.window || look.rendering !== "pixelated")
      fail(`the canvas is not the frame ${canvasWidth} pixels wide in the window, pixelated: ${JSON.stringify(look)}`);
    // As the browser shows it: at a whole scale every pixel is a square of
    // the picture's colour; at half scale each is one of its 2x2 block's.
    const onPage = pngPixels(await page.screenshot({ clip: await page.locator("#screen").boundingBox(), scale: "device" }));
    const factor = canvasWidth / 640;
    for (let y = 0; y < onPage.height; ++y)
      for (let x = 0; x < onPage.width; ++x) {
        const px = Math.floor(x / factor), py = Math.floor(y / factor), span = factor < 1 ? Math.round(1 / factor) : 1;
        let found = false;
        for (let dy = 0; dy < span && !found; ++dy)
          for (let dx = 0; dx < span && !found; ++dx) {
            const want = 4 * ((py + dy) * 640 + px + dx), got = 3 * (y * onPage.width + x);
            found = expected[want] === onPage.rgb[got] && expected[want + 1] === onPage.rgb[got + 1] && expected[want + 2] === onPage.rgb[got + 2];
          }
        if (!found) fail(`the page shows at (${x},${y}) ${Array.from(onPage.rgb.subarray(3 * (y * onPage.width + x), 3 * (y * onPage.width + x) + 3))}, no colour of the picture's pixels there (smoothed?)`);
      }

    let sound;
    for (const deadline = Date.now() + SOUND_TIMEOUT; ;) {
      sound = await page.evaluate(() => window.testSound);
      if (sound.peak > SILENCE) break;
      if (Date.now() > deadline) fail(`the emulator's sound is silent while the picture is shown: ${JSON.stringify(sound)}`);
      await page.waitForTimeout(200);
    }
    report = await compare();
    if (report.mismatches !== 0) fail(`the picture changed before Esc: ${JSON.stringify(report)}`);
    console.error(`sound peak ${sound.peak.toFixed(3)} over ${sound.samples} samples`);

    const escAt = Date.now();
    if (esc === "key") await page.keyboard.press("Escape");
    else await page.click("#esc");
    await page.waitForFunction(() => window.loaderShow.state !== "running", null, { timeout: END_TIMEOUT })
      .catch(() => fail(`the show did not end within ${END_TIMEOUT} ms of Esc (${esc})`));
    console.error(`show over ${Date.now() - escAt} ms after Esc`);
    // The page stops the emulator: its worker ends, and the canvas keeps the
    // last frame.
    await page.waitForFunction(() => window.testEnd !== null && !document.getElementById("again").hidden, null,
      { timeout: STOP_TIMEOUT }).catch(() => fail(`the page did not stop the emulator within ${STOP_TIMEOUT} ms of the end`));
    for (const deadline = Date.now() + STOP_TIMEOUT; workers.size > 0; await page.waitForTimeout(100))
      if (Date.now() > deadline) fail(`${workers.size} worker(s) still run ${STOP_TIMEOUT} ms after the show ended`);
    const end = await page.evaluate(() => {
      const c = document.getElementById("screen"), shot = window.testEnd.shot;
      const kept = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      // DOS's cursor blinks under the credits: the frame drawn last and the
      // screenshot may differ in its one character cell, 8x16, and no more.
      const box = { left: c.width, right: -1, top: c.height, bottom: -1 };
      const sameSize = c.width === shot.width && c.height === shot.height;
      for (let i = 0; sameSize && i < kept.length; i += 4)
        if (kept[i] !== shot.data[i] || kept[i + 1] !== shot.data[i + 1] || kept[i + 2] !== shot.data[i + 2]) {
          const x = (i / 4) % c.width, y = Math.floor(i / 4 / c.width);
          Object.assign(box, { left: Math.min(box.left, x), right: Math.max(box.right, x),
            top: Math.min(box.top, y), bottom: Math.max(box.bottom, y) });
        }
      const within = sameSize && box.right - box.left < 8 && box.bottom - box.top < 16;
      return {
        state: window.loaderShow.state, errorlevel: window.loaderShow.errorlevel,
        status: document.getElementById("status").textContent, again: !document.getElementById("again").hidden,
        ...window.testEnd, shot: undefined, kept: { size: `${c.width}x${c.height}`, within, box },
      };
    });
    if (!end.kept.within) fail(`the canvas does not keep the emulator's last frame: ${JSON.stringify(end.kept)}`);
    const rc = Buffer.from(end.rc).toString("latin1");
    if (end.state !== "over" || rc !== "0\r\n" || end.errorlevel !== 0)
      fail(`after Esc: state ${end.state}, C:\\RC.TXT ${JSON.stringify(rc)}, page errorlevel ${end.errorlevel}`);
    if (end.status !== "The show is over." || !end.again) fail(`after the show the page says ${JSON.stringify(end.status)}, again button shown: ${end.again}`);
    fs.writeFileSync(path.join(scratch, "SCREEN.BIN"), Buffer.from(end.screen));
    fs.writeFileSync(path.join(scratch, "STATE.BIN"), Buffer.from(end.cursorAndKeys));
    for (const args of [["credits", path.join(scratch, "SCREEN.BIN"), creditsBin], ["state", path.join(scratch, "STATE.BIN")]]) {
      const check = spawnSync(env("SCREEN_CHECK"), args, { encoding: "utf8" });
      if (check.status !== 0) fail(`text screen after the show (${args[0]}): ${(check.stdout + check.stderr).trim()}`);
    }

    await page.click("#again");
    await page.waitForFunction(() => window.loaderShow.state === "running" && window.loaderShow.ci.width() === 640,
      null, { timeout: START_TIMEOUT }).catch(() => fail(`"Run it again" did not bring the picture's mode back within ${START_TIMEOUT} ms`));
    if (problems.length) fail(`errors in the page: ${problems.join("; ")}`);
    if (elsewhere.length) fail(`the page asked another host: ${elsewhere.join(", ")}`);
  } finally {
    await browser.close();
    server.close();
  }
}

// Small inputs of our own for mkloader: a 640x480 BMP of 256 colours in
// blocks (each palette value written as the 8-bit form of a 6-bit one, so
// that the conversion to the DAC is exact), a credits screen of 24 numbered
// rows in changing colours with a blank row 24, and a short song.
function makeFixtures(dir) {
  const indices = Buffer.alloc(640 * 480);
  for (let y = 0; y < 480; ++y)
    for (let x = 0; x < 640; ++x) indices[y * 640 + x] = ((Math.floor(y / 30) * 16 + Math.floor(x / 40)) * 7 + ((x ^ y) & 1)) & 255;
  const palette6 = Buffer.alloc(768);
  for (let i = 0; i < 256; ++i) {
    palette6[3 * i] = i & 63;
    palette6[3 * i + 1] = (i * 5) & 63;
    palette6[3 * i + 2] = 63 - (i >> 2);
  }
  const bmp = Buffer.alloc(14 + 40 + 1024 + indices.length);
  bmp.write("BM", 0, "latin1");
  bmp.writeUInt32LE(bmp.length, 2);
  bmp.writeUInt32LE(14 + 40 + 1024, 10);
  bmp.writeUInt32LE(40, 14);
  bmp.writeInt32LE(640, 18);
  bmp.writeInt32LE(480, 22);
  bmp.writeUInt16LE(1, 26);
  bmp.writeUInt16LE(8, 28);
  bmp.writeUInt32LE(indices.length, 34);
  bmp.writeUInt32LE(256, 46);
  for (let i = 0; i < 256; ++i)
    for (let c = 0; c < 3; ++c) bmp[54 + 4 * i + (2 - c)] = (palette6[3 * i + c] << 2) | (palette6[3 * i + c] >> 4);
  for (let y = 0; y < 480; ++y) indices.copy(bmp, 54 + 1024 + (479 - y) * 640, y * 640, (y + 1) * 640);
  fs.writeFileSync(path.join(dir, "picture.bmp"), bmp);
  fs.writeFileSync(path.join(dir, "picture.bin"), indices);
  fs.writeFileSync(path.join(dir, "palette.bin"), palette6);

  const credits = Buffer.alloc(4000);
  for (let row = 0; row < 25; ++row) {
    const text = row < 24 ? `row ${row} of the fixture's credits`.padStart(30 + row).padEnd(80) : " ".repeat(80);
    for (let col = 0; col < 80; ++col) {
      credits[2 * (row * 80 + col)] = text.charCodeAt(col);
      credits[2 * (row * 80 + col) + 1] = row < 24 ? 1 + ((row * 11 + col) % 0x7F) : 0x07;
    }
  }
  fs.writeFileSync(path.join(dir, "credits.bin"), credits);
  fs.writeFileSync(path.join(dir, "song.txt"), [
    "tps 96", "tempo 150", "instrument organ 01 01 10 00 F0 F0 00 00 00 00 00",
    "voice tune instrument=organ", "tune: [ c4/8 e4 g4 c5 g4 e4 ]x16", ""].join("\n"));
}

function mkloader(args) {
  return spawnSync(env("MKLOADER"), args, { encoding: "utf8" });
}

async function caseLoader() {
  const assets = env("ASSETS");
  await runShow({
    folder: env("WEB_DIR"), title: "Quorvane <ZOrP> LOADER: Dusk over the Lake",
    pictureBin: path.join(assets, "picture.bin"), paletteBin: path.join(assets, "palette.bin"),
    creditsBin: path.join(assets, "credits.bin"), esc: "key", viewport: { width: 1400, height: 1100 }, canvasWidth: 1280,
  });
}

async function caseFixture() {
  makeFixtures(scratch);
  const folder = path.join(scratch, "page");
  const title = `A "fixture" <loader> & 'friends'`;
  const made = mkloader(["-q", "--picture", path.join(scratch, "picture.bmp"), "--credits", path.join(scratch, "credits.bin"),
    "--song", path.join(scratch, "song.txt"), "--title", title, "--web", folder]);
  if (made.status !== 0) fail(`mkloader --web: ${made.stderr.trim()}`);
  await runShow({
    folder, title, pictureBin: path.join(scratch, "picture.bin"), paletteBin: path.join(scratch, "palette.bin"),
    creditsBin: path.join(scratch, "credits.bin"), esc: "button", viewport: { width: 320, height: 640 }, canvasWidth: 320,
  });
}

function caseErrors() {
  makeFixtures(scratch);
  const inputs = ["--picture", path.join(scratch, "picture.bmp"), "--credits", path.join(scratch, "credits.bin"),
    "--song", path.join(scratch, "song.txt")];
  const folder = path.join(scratch, "page");
  const exe = path.join(scratch, "OUT.EXE");
  const plainFile = path.join(scratch, "song.txt");
  const cases = [
    { why: "no emulator package", args: ["--web", folder, "--emulator", path.join(scratch, "none")], status: 1, names: path.join(scratch, "none") },
    { why: "no emulator, -o too: no EXE either", args: ["-o", exe, "--web", folder, "--emulator", scratch], status: 1, names: path.join(scratch, "dist") },
    { why: "the folder is a file", args: ["--web", plainFile], status: 1, names: plainFile },
    { why: "the folder's parent is missing", args: ["--web", path.join(scratch, "none", "page")], status: 1, names: path.join(scratch, "none") },
    { why: "an empty title", args: ["--web", folder, "--title", ""], status: 2, names: "--title" },
    { why: "a control character in the title", args: ["--web", folder, "--title", "two\nlines"], status: 2, names: "--title" },
    { why: "a title without a page", args: ["-o", exe, "--title", "x"], status: 2, names: "--title" },
    { why: "neither -o nor --web", args: [], status: 2, names: "--web" },
  ];
  const song = fs.readFileSync(plainFile);
  for (const c of cases) {
    const run = mkloader(["-q", ...inputs, ...c.args]);
    const lines = run.stderr.trim().split("\n");
    if (run.status !== c.status || lines.length !== 1 || !lines[0].includes(c.names))
      fail(`${c.why}: exit ${run.status} (expected ${c.status}), stderr ${JSON.stringify(run.stderr)} should be one line naming ${c.names}`);
    if (fs.existsSync(folder) || fs.existsSync(exe) || fs.existsSync(path.join(scratch, "none")))
      fail(`${c.why}: output left behind`);
    if (!song.equals(fs.readFileSync(plainFile))) fail(`${c.why}: ${plainFile} changed`);
  }
  console.error(`${cases.length} bad inputs refused`);
}

const cases = { loader: caseLoader, fixture: caseFixture, errors: caseErrors };
const name = process.argv[2];
if (!cases[name]) fail(`usage: browser_test.mjs ${Object.keys(cases).join("|")}`);
const began = Date.now();
await cases[name]();
console.error(`PASS ${name} in ${((Date.now() - began) / 1000).toFixed(1)} s`);
