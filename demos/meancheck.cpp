// meancheck: runs each estimator once over a recorded series of 64 readings
// and prints the results; the two frame estimators are exercised silently.
#include <iostream>

#include "demos/usage.h"
#include "stats/statistics.h"

namespace {

// The 64 readings given to every estimator; the 64 passed to meanvar and to the array templates
// must match its length.
float frame_a[64] = {21.25, 20.5,  20.75, 20.75, 20.75, 21.25, 21,    21.25, 21.25, 20.25, 21.25,
                     20.75, 21.5,  21,    21.25, 20.75, 20,    20.25, 24,    20.25, 24,    20.5,
                     21.25, 21.5,  21.25, 21,    21,    21.5,  21,    21,    23,    23.5,  21.75,
                     21.5,  21.25, 21,    21.75, 21.75, 22.75, 24,    22,    21.5,  21.75, 21.5,
                     21.5,  22,    22.25, 23.5,  21.75, 21,    22,    21.75, 22,    21.75, 22.5,
                     23.75, 21.25, 21.5,  21.25, 21.5,  21.75, 21.25, 22.25, 22.5};

// A second series of the same length, given only to the two array estimators, so its values reach
// no printed line.
float frame_b[64] = {21.5,  21,    21,    21.25, 20.75, 21.75, 21.25, 21.5,  21.25, 20.5,  20.75,
                     21,    21.25, 21.75, 21.25, 21,    21.25, 20.5,  21,    20.5,  20.5,  20.75,
                     20.75, 21.5,  21.25, 21.25, 21,    21,    21,    21.25, 23.25, 23.75, 21.5,
                     22,    21.25, 21.5,  21.5,  21.75, 23,    24.25, 22.25, 21.75, 21.25, 22,
                     21.5,  22.25, 22.25, 24.25, 22.5,  22,    22,    20.75, 22.5,  22.5,  22,
                     24,    21.75, 21.75, 22,    22.25, 21.75, 22,    22.5,  23.25};

// Prints one result pair, which the estimators hand back through their reference arguments.
void print_meanvar(double mean, double var) {
    std::cout << "Mean: " << mean << ", Var: " << var << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    demos::take_no_arguments(argc, argv, "meancheck",
                             "print mean and variance of a fixed series of readings");
    vsuc::Inc_MV inc;
    vsuc::Inc_MV_Arr<float, 64> inc_arr;
    // run receives 10 as a constructor argument and run_arr the same 10 as its third template
    // argument.
    vsuc::Run_MV run(10);
    vsuc::Run_MV_Arr<float, 64, 10> run_arr;
    double mean = 0.0;
    double var = 0.0;

    std::cout << "Just the meanvar function" << std::endl;
    // Mean and var are written through the first two arguments, over the first 64 elements of
    // frame_a.
    vsuc::meanvar(mean, var, frame_a, 64);
    print_meanvar(mean, var);

    std::cout << "The incremental class Inc:MV" << std::endl;
    for (float x : frame_a) {
        // Each reading is widened to double and included one per call, in array order.
        inc.include(static_cast<double>(x));
    }
    inc.meanvar(mean, var);
    print_meanvar(mean, var);

    std::cout << "The running window class Run:MV" << std::endl;
    for (float x : frame_a) {
        // The same 64 readings in the same order as inc, so only the estimator differs between the
        // two printed lines.
        run.include(static_cast<double>(x));
    }
    run.meanvar(mean, var);
    print_meanvar(mean, var);

    std::cout << "The incremental mean+var class Inc_MV_arr" << std::endl;
    // The array estimators take a whole 64-reading frame per call; nothing is read back from them
    // or printed.
    inc_arr.include(frame_a);
    inc_arr.include(frame_b);

    std::cout << "The running window mean+var class Run_MV_arr" << std::endl;
    run_arr.include(frame_a);
    run_arr.include(frame_b);
    return 0;
}
