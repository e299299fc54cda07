# The two commands of the README: `make demo` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test demo clean fuzz check-sanitize

all: build

# Only what building and running needs; the targets for developers install
# their own groups (scripts/install-deps.sh build|deb|test|bench|fuzz).
deps:
	@scripts/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# TESTS=REGEX runs only the tests whose names match (as ctest -R does).
TESTS ?=
test:
	@scripts/install-deps.sh build test
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DKV_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	scripts/run-tests.py $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 \
	  $(if $(TESTS),-R '$(TESTS)')

demo: build
	scripts/demo.sh $(BUILD)

# Whole-process figures and micro-benchmarks from a release build in build-release.
.PHONY: bench
bench:
	@scripts/install-deps.sh build test bench
	JOBS=$(JOBS) scripts/bench.sh

# libFuzzer targets in build-fuzz, FUZZ_SECONDS (default 60) each.
fuzz:
	@scripts/install-deps.sh build test fuzz
	JOBS=$(JOBS) scripts/fuzz.sh

# The whole test suite under ASan and UBSan, in build-sanitize.
check-sanitize:
	@scripts/install-deps.sh build test
	JOBS=$(JOBS) scripts/check-sanitize.sh

# The three programs, their manual pages and the guides under PREFIX, from a
# stripped Release build of only the programs in build-install (DESTDIR
# stages the tree). `make deb` packs the same tree as kelvarn_VERSION_ARCH.deb
# in build-install, for `apt install ./build-install/kelvarn_*.deb`.
PREFIX ?= /usr/local
INSTALL_BUILD ?= build-install
.PHONY: install install-build deb
install-build: deps
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DKV_TESTS=OFF -DKV_BENCH=OFF -DKV_FUZZ=OFF
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target kvarn kvclean kvtape

install: install-build
	cmake --install $(INSTALL_BUILD) --prefix $(PREFIX) --strip

deb: install-build
	@scripts/install-deps.sh deb
	rm -f $(INSTALL_BUILD)/kelvarn_*.deb
	cd $(INSTALL_BUILD) && cpack -G DEB
	@ls $(INSTALL_BUILD)/kelvarn_*.deb

# Without GoogleTest, Google Benchmark or libvterm found, the programs still
# build, install and pack (CI runs it: a board machine has none of them).
.PHONY: check-install
check-install:
	@scripts/install-deps.sh build deb
	scripts/check-install.sh

# The tree keeps the format of .clang-format: `make format` fixes it,
# `make format-check` (run by CI) lists what is off and fails.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')
.PHONY: format format-check
format:
	@scripts/install-deps.sh format
	clang-format -i $(FORMAT_FILES)

format-check:
	@scripts/install-deps.sh format
	@clang-format --dry-run --Werror $(FORMAT_FILES)

# No call in src/ passes more than four bare numbers in a row: such calls
# name their arguments through the procedure's options struct.
.PHONY: check-calls
check-calls:
	@scripts/check-calls.py src

# A fresh minimal Debian root as a new user's machine: the clone in /root,
# make test and make deb there as root, the package on a second root (root
# only; slow; CI runs it). A mirror that cannot be reached skips it.
.PHONY: check-fresh
check-fresh:
	@scripts/install-deps.sh fresh
	scripts/check-fresh.sh

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD)
