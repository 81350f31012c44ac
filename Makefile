# Top-level entry points. Everything builds into build/ through CMake.
BUILD   ?= build
ADAPTER ?= vesa
JOBS    ?= $(shell nproc)

.PHONY: all deps configure run web check bench clean

all: configure
	cmake --build $(BUILD) -j$(JOBS)

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

# Starts build/LOADER.EXE in DOSBox on the chosen emulated adapter; without a
# display, runs the show on the emulated PC into build/preview/ (PNG and WAV).
run: all
	scripts/run-dosbox.sh $(ADAPTER)

# build/web/: the show as a static web page (mkloader --web), for any static
# host; served here by Python's own server.
web: all
	@echo "build/web/ is ready: serve it, e.g. with"
	@echo "  python3 -m http.server -d $(BUILD)/web 8000"
	@echo "and open http://localhost:8000/"

# Builds and runs every test: emulated PC, tools, and DOSBox under Xvfb.
check: all
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Instructions per pixel of the picture draw, counted on the emulated PC, and
# how fast the emulated PC runs the show, the draw, make run and a preview.
bench: all
	$(BUILD)/tests/loader/draw_bench
	$(BUILD)/tests/loader/speed_bench

clean:
	rm -rf $(BUILD)
