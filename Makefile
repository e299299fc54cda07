# The two commands of the README: `make demo` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test demo clean fuzz check-sanitize

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# TESTS=REGEX runs only the tests whose names match (as ctest -R does).
TESTS ?=
test: build
	scripts/run-tests.py $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 \
	  $(if $(TESTS),-R '$(TESTS)')

demo: build
	scripts/demo.sh $(BUILD)

# Whole-process figures and micro-benchmarks from a release build in build-release.
.PHONY: bench
bench: deps
	JOBS=$(JOBS) scripts/bench.sh

# libFuzzer targets in build-fuzz, FUZZ_SECONDS (default 60) each.
fuzz: deps
	JOBS=$(JOBS) scripts/fuzz.sh

# The whole test suite under ASan and UBSan, in build-sanitize.
check-sanitize: deps
	JOBS=$(JOBS) scripts/check-sanitize.sh

# The two programs, their manual pages and the guides under PREFIX
# (DESTDIR stages the tree, for packaging).
PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The tree keeps the format of .clang-format: `make format` fixes it,
# `make format-check` (run by CI) lists what is off and fails.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')
.PHONY: format format-check
format:
	clang-format -i $(FORMAT_FILES)

format-check:
	@clang-format --dry-run --Werror $(FORMAT_FILES)

# The folders of src/ include each other in one direction (docs/architecture.md).
.PHONY: layers-check
layers-check:
	@scripts/include-graph.sh

# No call in src/ passes more than four bare numbers in a row: such calls
# name their arguments through the procedure's options struct.
.PHONY: check-calls
check-calls:
	@scripts/check-calls.py src

clean:
	rm -rf $(BUILD)
