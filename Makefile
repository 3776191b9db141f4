# The two commands of the README: `make run` and `make test`; beside them `make install`
# (honours PREFIX and DESTDIR) and `make package` (the Debian package in build/default).
# Each step prints "stage <name>: <seconds> s" when it ends (scripts/stage.sh).
JOBS ?= $(shell nproc)
WERROR ?= ON
PREFIX ?= /usr/local
DESTDIR ?=
STAGE := bash scripts/stage.sh

.PHONY: deps configure build test build-asan test-asan build-tsan test-tsan build-fuzz fuzz \
	run install package format clean

deps:
	$(STAGE) deps bash scripts/install-deps.sh

configure: deps
	$(STAGE) configure cmake --preset default -DQUORVEL_WERROR=$(WERROR)

build: configure
	$(STAGE) build cmake --build --preset default -j $(JOBS)

test: build
	$(STAGE) ctest ctest --preset default -j $(JOBS)

# The sanitizer builds hold only the unit and integration tests and what they link. The
# ASan+UBSan build (clang) is also the fuzz build: one tree for the fuzzers and the tests.
build-asan: deps
	$(STAGE) configure-asan cmake --preset asan -DQUORVEL_WERROR=$(WERROR)
	$(STAGE) build-asan cmake --build --preset asan -j $(JOBS)

test-asan: build-asan
	$(STAGE) ctest-asan ctest --preset asan -j $(JOBS)

build-tsan: deps
	$(STAGE) configure-tsan cmake --preset tsan -DQUORVEL_WERROR=$(WERROR)
	$(STAGE) build-tsan cmake --build --preset tsan -j $(JOBS)

test-tsan: build-tsan
	$(STAGE) ctest-tsan ctest --preset tsan -j $(JOBS)

build-fuzz: deps
	$(STAGE) configure-fuzz cmake --preset asan -DQUORVEL_WERROR=$(WERROR)
	$(STAGE) build-fuzz cmake --build --preset fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS seconds each (default 60), FUZZ_JOBS at once.
fuzz: build-fuzz
	$(STAGE) fuzz env FUZZ_BUILD=build/asan bash scripts/fuzz.sh

run: build
	./build/default/src/program/quorvel

install: build
	DESTDIR="$(DESTDIR)" cmake --install build/default --prefix "$(PREFIX)"

package: build
	cmake --build --preset default --target package

format:
	git ls-files '*.cpp' '*.h' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
