# Every target installs what it is missing first, so a fresh machine needs nothing else.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
FUZZ_DIR  ?= build-fuzz
FUZZ_SECONDS ?= 120
JOBS ?= $(shell nproc)

.PHONY: deps build test bench fuzz clean

deps:
	@./tools/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	mkdir -p $(BUILD_DIR)/test-output
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./tools/run-bench.sh $(BENCH_DIR)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target parser_fuzz
	mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/overlay/parser/parser_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $(FUZZ_DIR)/corpus overlay/parser/fuzz/seeds

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR)
