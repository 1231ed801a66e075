# make run   install what is missing, build, start the studio
# make test  install what is missing, build, run every test
# make bench build optimised and print the benchmark figures
.PHONY: bootstrap build-dev build-tsan build-release build-wasm build-web test-web run test bench clean

JOBS ?= $(shell nproc)

bootstrap:
	bash scripts/bootstrap.sh

build-dev: bootstrap
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-release: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# The WebAssembly core for the page, written to platforms/web/public/wasm/.
build-wasm: bootstrap
	cmake --preset wasm
	cmake --build --preset wasm -j $(JOBS)

# The studio page, written to platforms/web/dist (the desktop build embeds it).
WEB_DIR := platforms/web
build-web: build-wasm
	cd $(WEB_DIR) && npm ci --no-audit --no-fund && npm run build

# Page logic in Vitest, then the page in Debian's chromium against loopback stand-ins.
test-web: build-web
	cd $(WEB_DIR) && npm test && npm run test:browser

# The window needs a desktop session; without one, say so instead of failing in GTK.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: the studio window needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)."; \
	  echo "Start it from a graphical session, or check the audio path with: build/release/platforms/desktop/ovrin --self-test"; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory build-web
	@$(MAKE) --no-print-directory build-release
	build/release/platforms/desktop/ovrin

# The core and the desktop program under ThreadSanitizer; `make test` runs
# their threaded suites there (the test preset names them).
build-tsan: bootstrap
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

# The page first: the desktop builds embed what platforms/web/dist holds.
test: build-web build-dev build-tsan
	bash scripts/ctest_strict.sh --preset dev -j $(JOBS)
	bash scripts/ctest_strict.sh --preset tsan -j $(JOBS)
	$(MAKE) --no-print-directory build-wasm
	OVRIN_NATIVE_REFERENCE=build/dev/core/tests/tools/core_reference node --test core/wasm/tests/
	$(MAKE) --no-print-directory test-web

bench: build-release
	@status=0; for b in build/release/benchmarks/*; do \
	  [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; "$$b" || status=1; done; exit $$status

clean:
	rm -rf build
