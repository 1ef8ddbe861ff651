// windowcheck: follows a step from 0 to 1 with running windows of 5, 10 and
// 25 samples and prints element 0 of the input and of the three means, one
// line per step: 250 lines before the step, 250 after.
#include <iostream>

#include "demos/usage.h"
#include "stats/statistics.h"

using vsuc::Run_MV_Arr;

template <typename T, unsigned int N>
void fill_vector(T* frame, T value) {
    for (unsigned int i = 0; i < N; i++) {
        frame[i] = value;
    }
}

// The variances are read out with the means but not printed.
template <unsigned int N>
void printout(double* means, double* vars, float* frame, Run_MV_Arr<float, N, 5>& win5,
              Run_MV_Arr<float, N, 10>& win10, Run_MV_Arr<float, N, 25>& win25) {
    win5.meanvar(means, vars);
    double mean5 = means[0];
    win10.meanvar(means, vars);
    double mean10 = means[0];
    win25.meanvar(means, vars);
    double mean25 = means[0];
    std::cout << frame[0] << " " << mean5 << " " << mean10 << " " << mean25 << std::endl;
}

int main(int argc, char** argv) {
    demos::take_no_arguments(argc, argv, "windowcheck",
                             "show running-window estimators following a step");
    float frame[64];
    double means[64];
    double vars[64];
    Run_MV_Arr<float, 64, 5> win5;
    Run_MV_Arr<float, 64, 10> win10;
    Run_MV_Arr<float, 64, 25> win25;
    int step = 0;

    fill_vector<float, 64>(frame, 0.0f);
    while (step < 250) {
        win5.include(frame);
        win10.include(frame);
        win25.include(frame);
        printout<64>(means, vars, frame, win5, win10, win25);
        step++;
    }

    fill_vector<float, 64>(frame, 1.0f);
    while (step < 500) {
        win5.include(frame);
        win10.include(frame);
        win25.include(frame);
        printout<64>(means, vars, frame, win5, win10, win25);
        step++;
    }
    return 0;
}
