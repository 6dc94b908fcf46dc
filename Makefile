# make run   — build and start Pinwhirl (a desktop window; with no display, the board
#              served to a browser by the cloud server)
# make test  — build and run every test suite
# Both install what is missing first (tools/install-deps.sh).

BUILD ?= build
JOBS ?= 2

.PHONY: all deps vendor build run test bench format clean

all: build

deps:
	@tools/install-deps.sh

vendor: deps
	@node tools/copy-vendor.js

build: vendor
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@tools/run.sh

test: build
	@tools/run-tests.sh

bench: build
	@tools/run-benchmarks.sh

format:
	@find src server tests tools -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) canvas/vendor
