#pragma once

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// One measured piece of work; the first of a list is the baseline the others are set against.
struct Operation {
    QString name;
    std::function<void()> run;
    std::vector<double> ms = {};
};

// Every round runs every operation once, so that load elsewhere on the machine falls on all of them alike.
inline void runRounds(std::vector<Operation> &operations, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        for (Operation &operation : operations) {
            QElapsedTimer timer;
            timer.start();
            operation.run();
            operation.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
}

// A line per operation: its best and median milliseconds, and its best against the baseline's.
inline void printRounds(std::vector<Operation> &operations, int decimals)
{
    double baseline = 0;
    for (Operation &operation : operations) {
        std::sort(operation.ms.begin(), operation.ms.end());
        const double best = operation.ms.front();
        const double median = operation.ms[operation.ms.size() / 2];
        if (baseline == 0)
            baseline = best;
        std::printf("%8.*f %8.*f  %5.2fx  %s\n", decimals, best, decimals, median, best / baseline,
                    qPrintable(operation.name));
    }
}

} // namespace bench
