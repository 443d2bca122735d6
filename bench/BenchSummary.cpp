// The benchmarks' summary: reads the JSON each bench wrote, prints every figure in one table with
// its goals, writes them all as one results file and draws each figure's growth with size (gnuplot,
// PNG): one panel per figure measured at more than one size, ours and the baseline against size on
// logarithmic axes, with the line a linear (time) or flat (memory) growth from the smallest size
// would follow.
//
// bench_summary --results <results.json> --chart <growth.png> <bench JSON>...
#include "BenchReport.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Gathers the points of several benches into one list of figures, which the printed table and the
// chart both walk. Summarize parses the inputs, has Figures group their points, prints the rows
// while collecting missed goals, and then calls DrawChart, which writes a data file and a script
// next to the chart and runs gnuplot on them. The results file comes last, built from the parsed
// benches and the lists gathered on the way. An unreadable input, an undrawn chart or an unwritten
// results file clears one flag and lets the later steps go on; an exception ends the run in main.
struct Figure {
    std::string bench;
    std::string name;
    std::string baselineName;
    std::vector<nlohmann::json> points;
};

// Figures keep the order in which they first appear and points the order of the inputs. That order
// matters: the chart takes a figure's first point as the base of its growth line.
std::vector<Figure> Figures(const std::vector<nlohmann::json>& benches) {
    std::vector<Figure> figures;
    for (const nlohmann::json& bench : benches)
        for (const nlohmann::json& point : bench["points"]) {
            // Looked up afresh for each point, because push_back may move the vector's elements
            // and leave an older pointer dangling.
            Figure* figure = nullptr;
            for (Figure& known : figures)
                if (known.bench == point["bench"] && known.name == point["figure"])
                    figure = &known;
            if (!figure) {
                figures.push_back({point["bench"], point["figure"], point["baselineName"], {}});
                figure = &figures.back();
            }
            figure->points.push_back(point);
        }
    return figures;
}

std::string Now() {
    std::time_t now = std::time(nullptr);
    char text[32];
    // gmtime gives UTC, which the literal Z states. The text takes 20 characters and its
    // terminator, well inside the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// A text between double quotes for gnuplot.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // Inside double quotes gnuplot reads a backslash as an escape, so both characters get one
        // before them: a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Runs gnuplot without a shell, so a script path with spaces stays one argument. True only if it
// exited by itself with 0; death by a signal counts as failure.
bool RunGnuplot(const std::string& script) {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("gnuplot", "gnuplot", script.c_str(), static_cast<char*>(nullptr));
        std::perror("gnuplot");
        // Reached only when gnuplot could not be started. _exit skips the stdio flush, which would
        // otherwise print the parent's still buffered table a second time.
        _exit(127);
    }
    int status = 0;
    // The test of pid comes first because a failed fork gives -1, which waitpid would take as any
    // child.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool DrawChart(const std::vector<Figure>& figures, const std::string& chart, bool quick) {
    std::vector<const Figure*> drawn;
    for (const Figure& figure : figures)
        if (figure.points.size() > 1)
            drawn.push_back(&figure);
    // Dropping the extension puts the two helper files beside the chart: out/growth.png gives
    // out/growth.dat and out/growth.gp.
    const std::string base = std::filesystem::path(chart).replace_extension().string();
    const std::string data = base + ".dat", script = base + ".gp";
    std::ofstream dat(data);
    for (const Figure* figure : drawn) {
        dat << "# " << figure->bench << ": " << figure->name << "\n";
        // A point without a baseline writes NaN, so that every row keeps three columns.
        for (const nlohmann::json& point : figure->points)
            dat << point["size"].get<double>() << " " << point["ours"]["median"].get<double>() << " "
                << (point["baseline"].is_null() ? std::string("NaN")
                                                : std::to_string(point["baseline"]["median"].get<double>()))
                << "\n";
        // Two blank lines end a data set for gnuplot. The i-th set is then the i-th drawn figure,
        // which the script's "index" relies on.
        dat << "\n\n";
    }
    // Closed here so that the rows are on disk before another process reads them.
    dat.close();

    // At most three columns, and at least one so that the division below holds with nothing to
    // draw. Rows round up: 5 figures give 3 columns and (5 + 2) / 3 = 2 rows, an image of 1560 by
    // 800.
    size_t columns = drawn.size() < 3 ? std::max<size_t>(drawn.size(), 1) : 3;
    size_t rows = std::max<size_t>((drawn.size() + columns - 1) / columns, 1);
    std::ofstream gp(script);
    gp << "set terminal pngcairo size " << 520 * columns << "," << 380 * rows + 40
       << " font \"DejaVu Sans,9\" noenhanced\n"
       << "set output " << Quoted(chart) << "\n"
       << "set multiplot layout " << rows << "," << columns << " title "
       << Quoted(std::string("Growth with size: ours and the baseline (median of the rounds)") +
                 (quick ? ", quick run" : ""))
       << "\n"
       << "set grid\nset key top left Left reverse\nset format y \"%g\"\nset format x \"%g\"\n";
    // The multiplot still needs a plot to carry the label, hence an empty one over a fixed range.
    if (drawn.empty())
        gp << "set label \"no figure measured at more than one size\" at screen 0.3,0.5\n"
           << "unset logscale\nplot [0:1][0:1] NaN notitle\n";
    for (size_t i = 0; i < drawn.size(); ++i) {
        const Figure& figure = *drawn[i];
        const nlohmann::json& first = figure.points.front();
        const std::string unit = first["unit"];
        bool memory = unit == "KiB";
        double size0 = first["size"], ours0 = first["ours"]["median"];
        // Memory on a linear scale from 0, where flat shows as flat; times on logarithmic axes.
        gp << (memory ? "unset logscale\nset logscale x\nset yrange [0:*]\nset key bottom right\n"
                      : "set logscale xy\nset yrange [*:*]\nset key top left\n")
           << "set autoscale xfix\nset offsets graph 0.05, graph 0.05, 0, 0\n"
           << "set title " << Quoted(figure.bench + ": " + figure.name) << "\n"
           << "set xlabel " << Quoted(first["sizeUnit"].get<std::string>()) << "\n"
           << "set ylabel " << Quoted(unit) << "\n"
           << "plot " << Quoted(data) << " index " << i << " using 1:2 with linespoints lw 2 title \"ours\"";
        if (!first["baseline"].is_null())
            gp << ", '' index " << i << " using 1:3 with linespoints lw 2 title \"baseline\"";
        // The reference line passes through the first point: 0.5 s at size 10 puts the linear one
        // at 5 s for size 100, while the flat one stays at the first value.
        if (memory)
            gp << ", " << ours0 << " with lines dt 2 title \"flat\"";
        else
            gp << ", " << ours0 << "*x/" << size0 << " with lines dt 2 title \"linear\"";
        gp << "\n";
    }
    gp << "unset multiplot\n";
    gp.close();
    return RunGnuplot(script) && std::filesystem::exists(chart);
}

int Summarize(int argc, char** argv) {
    std::string resultsPath, chartPath;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--results" && i + 1 < argc)
            resultsPath = argv[++i];
        else if (arg == "--chart" && i + 1 < argc)
            chartPath = argv[++i];
        else
            inputs.push_back(arg);
    }
    if (resultsPath.empty() || chartPath.empty()) {
        std::fprintf(stderr, "uso: bench_summary --results <file.json> --chart <file.png> <bench.json>...\n");
        return 2;
    }

    bool ok = true, quick = false;
    std::vector<nlohmann::json> benches;
    // Holds the path of an input that could not be parsed, or the name of a bench that reported a
    // failure.
    nlohmann::json failedBenches = nlohmann::json::array();
    for (const std::string& input : inputs) {
        std::ifstream in(input);
        // With exceptions off, bad JSON or a missing file yields a discarded value, and the loop
        // goes on to the next input.
        nlohmann::json bench = nlohmann::json::parse(in, nullptr, false);
        if (bench.is_discarded() || !bench.contains("points")) {
            std::printf("FAILED: %s unreadable\n", input.c_str());
            failedBenches.push_back(input);
            ok = false;
            continue;
        }
        // One quick input marks the whole summary as quick.
        quick = quick || bench["quick"].get<bool>();
        // A bench's own failure is its exit code's; the summary still shows its figures.
        if (bench["failed"].get<bool>())
            failedBenches.push_back(bench["bench"]);
        benches.push_back(std::move(bench));
    }

    std::vector<Figure> figures = Figures(benches);
    nlohmann::json missed = nlohmann::json::array();
    std::printf("\nBenchmarks%s: the median of each figure's rounds; ratio = ours / baseline; growth = ours "
                "at this size / ours at the figure's smallest; step = the same against the size before\n",
                quick ? " (quick run: no timing counts)" : "");
    PrintTableHeader();
    for (const Figure& figure : figures)
        for (size_t i = 0; i < figure.points.size(); ++i) {
            const nlohmann::json& point = figure.points[i];
            PrintTableRow(point, i == 0);
            // Goals are judged point by point, so a quick point adds nothing to the missed ones.
            if (point["quick"].get<bool>())
                continue;
            char size[32];
            // Prints a whole size without decimals or exponent: 10000, not 10000.000000.
            std::snprintf(size, sizeof size, "%.10g", point["size"].get<double>());
            for (const nlohmann::json& goal : point["goals"])
                if (!goal["met"].get<bool>())
                    missed.push_back(figure.bench + ": " + figure.name + " at " + size + " " +
                                     point["sizeUnit"].get<std::string>() + ": " +
                                     goal["on"].get<std::string>());
        }
    std::printf("baselines:\n");
    for (const Figure& figure : figures)
        if (!figure.baselineName.empty())
            std::printf("  %s: %s\n", figure.name.c_str(), figure.baselineName.c_str());
    for (const nlohmann::json& bench : failedBenches)
        std::printf("FAILED: %s (a check of its results, or a step that did not run)\n",
                    bench.get<std::string>().c_str());
    if (quick)
        std::printf("goals: not judged in a quick run\n");
    else
        std::printf("goals missed: %zu\n", missed.size());
    for (const nlohmann::json& goal : missed)
        std::printf("  MISSED %s\n", goal.get<std::string>().c_str());

    if (!DrawChart(figures, chartPath, quick)) {
        std::printf("FAILED: chart %s not drawn\n", chartPath.c_str());
        ok = false;
    }
    std::ofstream out(resultsPath);
    out << nlohmann::json{{"written", Now()},
                          {"quick", quick},
                          {"processors", sysconf(_SC_NPROCESSORS_ONLN)},
                          {"failedBenches", failedBenches},
                          {"goalsMissed", missed},
                          {"chart", chartPath},
                          {"benches", benches}}
               .dump(1)
        << "\n";
    // Closing before the test flushes the last bytes, so a full disk shows in the stream's state
    // just as a failed open does.
    out.close();
    if (!out) {
        std::printf("FAILED: %s not written\n", resultsPath.c_str());
        ok = false;
    }
    std::printf("results in %s, chart in %s\n", resultsPath.c_str(), chartPath.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A bench's JSON of another shape fails the summary with its reason, not with an abort.
    try {
        return Summarize(argc, argv);
    } catch (const std::exception& error) {
        std::printf("FAILED: %s\n", error.what());
        return 1;
    }
}
