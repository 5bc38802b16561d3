# Every target installs what it is missing first, so a fresh machine needs nothing else.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
CLANG_DIR ?= build-clang
FUZZ_DIR  ?= build-fuzz
FUZZ_SECONDS ?= 120
JOBS ?= $(shell nproc)

.PHONY: deps deps-build build test lock-check bench fuzz clean release deb install uninstall

deps:
	@./tools/install-deps.sh

# Only what building the release program and its package needs: none of the test tools.
deps-build:
	@./tools/install-deps.sh build

# Test builds talk to the local fixture service; a release build passes its own QLM_DEPLOYMENT.
DEPLOYMENT ?= $(CURDIR)/overlay/deployment.fixture.json

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DQLM_BUILD_TESTS=ON -DQLM_WERROR=ON -DQLM_DEPLOYMENT=$(DEPLOYMENT)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The release program and its package are built too, so that what users install cannot stop
# compiling unnoticed; end-to-end checks install and start both.
test: build lock-check release deb ui-test e2e-test
	mkdir -p $(BUILD_DIR)/test-output
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The libraries built by Clang with its thread-safety analysis, warnings as errors: a field read
# without its lock, or a lock taken where the annotations exclude it, stops the build.
lock-check: deps
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_DIR) -G Ninja -DQLM_BUILD_TESTS=OFF -DQLM_WERROR=ON -DQLM_DEPLOYMENT=$(DEPLOYMENT)
	cmake --build $(CLANG_DIR) -j $(JOBS) --target qlm_base qlm_parser qlm_shell qlm_shell_fake qlm_shell_gtk qlm_overlay_lib

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target parser_bench power_log_events card_art_bench settings_stall_bench
	./tools/run-bench.sh $(BENCH_DIR)
	$(BENCH_DIR)/overlay/core/card_art_bench
	$(BENCH_DIR)/overlay/core/settings_stall_bench

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target parser_fuzz
	mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/overlay/parser/parser_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -dict=overlay/parser/fuzz/parser.dict $(FUZZ_DIR)/corpus overlay/parser/fuzz/seeds

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR) $(CLANG_DIR) $(RELEASE_DIR)

# The program for the real service: a release build with the production addresses
# (overlay/deployment.json), apart from the test build (its web UI goes to $(RELEASE_DIR)/dist,
# not dist/); the program is $(RELEASE_DIR)/overlay/core/quillmoor. A compiler's warning never
# stops it: a newer compiler than ours brings new ones. It is hardened as Debian's own packages
# are: checked buffer functions, a stack protector, and its relocations read-only before it runs.
RELEASE_DIR ?= build-release
RELEASE_CXXFLAGS ?= -D_FORTIFY_SOURCE=2 -fstack-protector-strong
RELEASE_LDFLAGS ?= -Wl,-z,relro,-z,now
release: deps-build
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLM_BUILD_TESTS=OFF -DQLM_WERROR=OFF \
	  -DQLM_DEPLOYMENT=$(CURDIR)/overlay/deployment.json -DQLM_UI_DIST=$(abspath $(RELEASE_DIR))/dist \
	  "-DCMAKE_CXX_FLAGS=$(RELEASE_CXXFLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(RELEASE_LDFLAGS)"
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# That program as a Debian package, $(PACKAGE_DIR)/quillmoor_<version>_<arch>.deb, the only file
# there: its desktop entry, icons and qlm:// registration, and the libraries it needs as its
# dependencies.
PACKAGE_DIR = $(RELEASE_DIR)/package
deb: release
	rm -rf $(PACKAGE_DIR)
	cd $(RELEASE_DIR) && cpack -G DEB -B $(abspath $(PACKAGE_DIR))
	rm -rf $(PACKAGE_DIR)/_CPack_Packages

# That program, its icons and the desktop entry that registers it for qlm:// links. The list of
# what was installed, and of the folders that were made, is kept under the prefix
# ($(PREFIX)/share/com.quillmoor.overlay/installed-files.txt), so that uninstall needs no build.
PREFIX ?= /usr/local
install: release
	cmake -DBUILD_DIR=$(abspath $(RELEASE_DIR)) -DPREFIX=$(abspath $(PREFIX)) -P overlay/cmake/install.cmake

# Removes what make install installed under PREFIX and the folders it made, once empty, and
# refreshes the desktop database.
uninstall:
	cmake -DPREFIX=$(abspath $(PREFIX)) -P overlay/cmake/uninstall.cmake

# Web UI: ui/ builds into dist/, which the program embeds. This build points at the fixture
# service; the production addresses come from overlay/deployment.json (QLM_DEPLOYMENT unset).
UI_DEPLOYMENT ?= $(CURDIR)/overlay/deployment.fixture.json

.PHONY: ui ui-test

ui/node_modules/.package-lock.json: ui/package-lock.json
	cd ui && npm ci --no-audit --no-fund

ui: ui/node_modules/.package-lock.json
	cd ui && QLM_DEPLOYMENT=$(UI_DEPLOYMENT) npm run build

# Unit tests (jsdom), then the browser tests in Chromium, then the WebKitGTK lane (the tests that
# measure sizes, zoom and paint, in the engine the program draws with, on its own Xvfb display);
# the browser tests build their own pages and start and stop the fixture service themselves
# (dist/ is the program build's).
ui-test: deps ui/node_modules/.package-lock.json
	cd ui && npm run typecheck && npm test && npm run test:pages && npm run test:pages-webkitgtk

# End-to-end: the real program on its own Xvfb display and D-Bus session, a game written into a
# temporary Power.log, the fixture service in the test process; and the release program as make
# install and the package install it (the package is installed on this machine with apt and
# purged again). Output in build/test-output/e2e/.
.PHONY: e2e-test demo

e2e-test: build release deb
	QLM_BUILD_DIR=$(BUILD_DIR) QLM_RELEASE_DIR=$(RELEASE_DIR) ./tests/e2e/run.sh

# The fixture service, the overlay and one game written at a watchable pace; Ctrl+C ends it.
# Without a display it runs on Xvfb and saves screenshots into build/demo/.
DEMO_PACE_MS ?= 1
DEMO_HOLD_MS ?= 8000
demo: build
	QLM_BUILD_DIR=$(BUILD_DIR) DEMO_PACE_MS=$(DEMO_PACE_MS) DEMO_HOLD_MS=$(DEMO_HOLD_MS) ./tools/demo/demo.sh
