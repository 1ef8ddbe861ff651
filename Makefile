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
#                 QEMU's instruction counting (instructions, twice each)
#   make package  Debian packages for amd64, armhf and arm64 (libperchkit-dev,
#                 perchkit-demos) in build/<preset>/packages/, then lists them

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
	cmake --preset host
	cmake --build --preset host --target perchkit_benchmarks
	@tools/run-bench build/host

package: deps
	cmake --preset host
	cmake --build --preset host --target package
	cmake --preset armhf
	cmake --build --preset armhf --target package
	cmake --preset arm64
	cmake --build --preset arm64 --target package
	@for deb in build/host/packages/*.deb build/armhf/packages/*.deb build/arm64/packages/*.deb; do \
	  echo "== $$deb"; dpkg-deb --info "$$deb" | grep -E '^ (Package|Version|Architecture|Depends):'; \
	  dpkg-deb --contents "$$deb" | awk '$$6 !~ /\/$$/ {print "   " $$6}'; \
	done

clean:
	rm -rf build
