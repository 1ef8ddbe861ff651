# Thin wrapper over the CMake presets (see CMakePresets.json); every step is
# also reachable as `cmake --preset <name>` and `ctest --preset <name>`.
#
#   make          install what is missing, build every deliverable for the
#                 host (x86-64) and the boards (armhf, arm64), print what
#                 was built; no test or benchmark program
#   make test     build the test programs (in the same build trees, from the
#                 same objects) and run the whole suite: armhf under qemu-arm
#                 and on Debian's ARM kernel (qemu-system-arm), arm64 under
#                 qemu-aarch64 and on Debian's arm64 kernel
#                 (qemu-system-aarch64), the host (with the analysers, the
#                 header check and short fuzzing runs), the host suite built
#                 by clang++, address+undefined and thread sanitizer builds
#   make bench    build and run the benchmarks: on the host (time), then
#                 the armhf and arm64 builds on Debian's ARM kernels under
#                 QEMU's instruction counting (instructions)
#   make package  Debian packages for amd64, armhf and arm64 (libperchkit-dev,
#                 perchkit-demos) in build/<preset>/packages/, and the
#                 benchmarks' perchkit-bench in build/<preset>/bench/package/,
#                 then lists them

export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)

.PHONY: all deps test bench package clean
all: deps
	cmake --preset host
	cmake --build --preset host
	cmake --preset armhf
	cmake --build --preset armhf
	cmake --preset arm64
	cmake --build --preset arm64
	@tools/deliverables host armhf arm64

deps:
	@tools/deps/ensure build

test: deps
	@tools/deps/ensure test
	@tools/run-suite armhf armvm arm64 arm64vm host clang asan tsan

bench: deps
	@tools/deps/ensure test
	@start=$$(date +%s); \
	for p in host armhf arm64; do \
	  cmake --preset $$p >/dev/null && cmake --build --preset $$p --target perchkit_benchmarks || exit 1; \
	done; \
	status=0; \
	tools/run-bench build/host || status=1; \
	tools/run-bench --vm armhf build/armhf || status=1; \
	tools/run-bench --vm arm64 build/arm64 || status=1; \
	echo "== make bench took $$(($$(date +%s) - start)) s, builds included (host load average now $$(cut -d' ' -f1-3 /proc/loadavg))"; \
	exit $$status

package: deps
	@tools/deps/ensure test
	cmake --preset host
	cmake --build --preset host --target package
	cmake --build --preset host --target perchkit_bench_package
	cmake --preset armhf
	cmake --build --preset armhf --target package
	cmake --build --preset armhf --target perchkit_bench_package
	cmake --preset arm64
	cmake --build --preset arm64 --target package
	cmake --build --preset arm64 --target perchkit_bench_package
	@for deb in build/host/packages/*.deb build/armhf/packages/*.deb build/arm64/packages/*.deb \
	           build/host/bench/package/*.deb build/armhf/bench/package/*.deb build/arm64/bench/package/*.deb; do \
	  echo "== $$deb"; dpkg-deb --info "$$deb" | grep -E '^ (Package|Version|Architecture|Depends):'; \
	  dpkg-deb --contents "$$deb" | awk '$$6 !~ /\/$$/ {print "   " $$6}'; \
	done

clean:
	rm -rf build
