# make run   install what is missing, build, start the studio
# make test  install what is missing, build, run every test
# make bench build optimised and print the benchmark figures
.PHONY: bootstrap build-dev build-release run test bench clean

JOBS ?= $(shell nproc)

bootstrap:
	bash scripts/bootstrap.sh

build-dev: bootstrap
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-release: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build-release
	@echo "Ovrin: the core and the desktop services are built in build/release."
	@echo "The studio window arrives with the desktop program; nothing to start yet."

test: build-dev
	ctest --preset dev -j $(JOBS)

bench: build-release
	@set -e; for b in build/release/benchmarks/*; do \
	  [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; "$$b"; done

clean:
	rm -rf build
