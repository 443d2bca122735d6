#pragma once
// What every benchmark reports through. A figure is measured at one or more sizes, ours against a
// baseline measured side by side in the same rounds; each point is one call of Add, with the goals
// that hold at that size. The checks say whether the work measured did what it should (the bytes
// installed, the rows, the levels): a failed check, or a step that could not run, makes the bench
// fail; a goal missed is only shown as such. Finish writes the points as JSON for the summary
// (bench_summary: the whole table, results.json and the growth chart).
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// A limit on one column of a point: ours, the ratio ours / baseline, the growth (ours at this
// size / ours at the figure's first, smallest size) or the step (ours at this size / ours at the
// size added before it, for a growth "per tenfold" over more than two sizes).
struct Goal {
    enum class On { Ours, Ratio, Growth, Step };
    On on;
    bool atMost;
    double limit;

    static Goal OursAtMost(double limit) { return {On::Ours, true, limit}; }
    static Goal RatioAtMost(double limit) { return {On::Ratio, true, limit}; }
    static Goal RatioAtLeast(double limit) { return {On::Ratio, false, limit}; }
    static Goal GrowthAtMost(double limit) { return {On::Growth, true, limit}; }
    static Goal StepAtMost(double limit) { return {On::Step, true, limit}; }
};

// One figure at one size: every round's value of ours and of the baseline (none: no baseline).
struct Point {
    std::string figure;   // the same for the figure's points at every size
    double size = 0;      // the first point added is the figure's reference for growth
    std::string sizeUnit; // "files", "MiB", "levels"
    std::string unit;     // "s", "ms", "KiB"
    std::vector<double> ours;
    std::vector<double> baseline = {};
    std::string baselineName = {}; // what the baseline does, said once per figure
    std::vector<Goal> goals = {};
};

class BenchReport {
public:
    // Takes --quick (small sizes, one round: a run that proves the bench works, not a measure)
    // and --json <file> from the arguments; the others are Args().
    BenchReport(std::string bench, int argc, char** argv);

    bool Quick() const { return m_quick; }
    const std::vector<std::string>& Args() const { return m_args; }
    // `full` rounds, or one in a quick run.
    int Rounds(int full) const { return m_quick ? 1 : full; }
    template <typename T> T Pick(T quick, T full) const { return m_quick ? quick : full; }

    // Prints the point's row at once and keeps it for the JSON.
    void Add(const Point& point);
    // False, printed as a failure that fails the bench, when `holds` is false.
    bool Check(bool holds, const std::string& what);
    // A step that could not run: the bench fails.
    void Fail(const std::string& what) { Check(false, what); }
    bool Failed() const { return m_failed; }

    // Writes the JSON when asked for; the exit code: 1 when a check failed, else 0.
    int Finish();

private:
    std::string m_bench;
    bool m_quick = false;
    std::string m_jsonPath;
    std::vector<std::string> m_args;
    nlohmann::json m_points = nlohmann::json::array();
    nlohmann::json m_checks = nlohmann::json::array();
    bool m_failed = false;
    bool m_headerPrinted = false;
    std::string m_lastFigure;
};

// The table's header and one row per point, as Add prints them and the summary does again.
void PrintTableHeader();
void PrintTableRow(const nlohmann::json& point, bool firstOfFigure);
// True when the point's goals are all met.
bool GoalsMet(const nlohmann::json& point);
