# The two commands of the README: `make run` and `make test`; beside them `make install`
# (honours PREFIX and DESTDIR) and `make package` (the Debian package in build/default).
JOBS ?= $(shell nproc)
WERROR ?= ON
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps configure build test test-asan test-tsan fuzz run install package format clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset default -DQUORVEL_WERROR=$(WERROR)

build: configure
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	cmake --preset asan -DQUORVEL_WERROR=$(WERROR)
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) -L 'unit|integration'

test-tsan: deps
	cmake --preset tsan -DQUORVEL_WERROR=$(WERROR)
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -L 'unit|integration'

# Every fuzz target for FUZZ_SECONDS seconds each (default 60), FUZZ_JOBS at once.
fuzz: deps
	cmake --preset fuzz -DQUORVEL_WERROR=$(WERROR)
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers
	bash scripts/fuzz.sh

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
