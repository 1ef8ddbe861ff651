// bench_table FILE: the closing table of tools/run-bench, made from the rows
// that every run of every benchmark program appended to FILE.
#include <cstdio>

#include "bench_summary.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_table FILE\n");
        return 2;
    }
    return pkbench::table(argv[1]);
}
