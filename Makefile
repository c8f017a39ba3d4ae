# The two commands a newcomer needs: `make demo` and `make test`.
.PHONY: all demo test sanitize deps bench fuzz package package-check windows

# Plain `make`: the release programs, in build/release/{exporter,importer,viewer}.
all: deps
	cmake --preset release
	cmake --build --preset release --parallel 2

deps:
	@bash tools/deps.sh

# Builds the kit and runs a whole migration on sample data made on the spot.
demo: deps
	bash tools/demo.sh

# Builds with all warnings as errors and runs every test, the Windows
# programs' under Wine included.
test: deps
	@echo "== Building and testing the Linux programs (10 to 15 minutes on two processors) ..."
	cmake --workflow --preset test
	@echo "== Building the Windows programs and testing them under Wine (5 to 10 minutes) ..."
	$(MAKE) windows

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake --workflow --preset sanitize

# Speed and memory against cat, on a million users.
bench: deps
	@bash tools/deps.sh eatmydata
	bash bench/run.sh

# Each fuzz target for a short while (FUZZ_SECONDS, default 30).
FUZZ_SECONDS ?= 30
fuzz: deps
	@bash tools/deps.sh clang libclang-rt-14-dev
	bash tools/fuzz.sh $(FUZZ_SECONDS)

# The .deb and .tar.gz of the release build, in build/release.
package: all
	cd build/release && cpack

# Builds the packages and checks what they and `cmake --install` put where,
# and runs lintian on the .deb.
package-check: deps
	@bash tools/deps.sh lintian
	bash tools/check_package.sh

# The Windows programs, cross-built with mingw-w64 into build/windows; their
# unit tests run under Wine, then the end-to-end driver checks them against
# the Linux release programs of the same tree.
windows: deps
	@echo "== Checking the packages of the Windows build (the first time, about 1 GB to install) ..."
	@bash tools/deps.sh g++-mingw-w64-x86-64-posix wine64 wine
	cmake --preset windows
	cmake --build --preset windows --parallel 2
	ctest --preset windows
	cmake --preset release
	cmake --build --preset release --parallel 2
	python3 tests/wine/run_e2e.py --linux build/release --windows build/windows
	cd build/windows && cpack -G ZIP
	python3 tools/check_zip.py build/windows/userkit-*-win64.zip
