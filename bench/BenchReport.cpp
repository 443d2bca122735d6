/*
 * Gathers one bench's points and checks as JSON, prints each point as a table row when it is
 * added, and at the end prints a tally and writes the optional JSON file. Add works out the
 * derived columns and the goals once and stores them in the row, so the printing functions and
 * GoalsMet need nothing but that row. Growth and step are taken from earlier rows of the same
 * figure, which makes the order of the Add calls part of the result. Missed goals are recorded in
 * the rows but leave the exit code alone.
 */
#include "BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace {

// Null for no values, which is how a missing baseline is recorded. An even count takes the mean of
// the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. The samples
// keep the order they came in, since only a copy is sorted.
nlohmann::json Statistics(std::vector<double> values) {
    if (values.empty())
        return nullptr;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    size_t middle = sorted.size() / 2;
    double median = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    return {{"median", median}, {"min", sorted.front()}, {"max", sorted.back()}, {"samples", values}};
}

// These names go into each goal's "on", and GoalText compares against the same spellings.
const char* OnName(Goal::On on) {
    switch (on) {
    case Goal::On::Ours:
        return "ours";
    case Goal::On::Ratio:
        return "ratio";
    case Goal::On::Growth:
        return "growth";
    case Goal::On::Step:
        return "step";
    }
    return "";
}

// The format must take exactly one double; text beyond 63 characters is cut.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Value(double value, const std::string& unit) {
    return Format(unit == "KiB" ? "%.0f" : "%.4g", value) + " " + unit;
}

// The goals on one column, as "<=1.1" (several joined), and whether they were met.
std::string GoalText(const nlohmann::json& point, const std::string& on) {
    // Each goal adds a leading space, so an empty result means that the column has no goal;
    // PrintTableRow relies on this for the step.
    std::string text;
    for (const nlohmann::json& goal : point["goals"])
        if (goal["on"] == on)
            text += " " + goal["op"].get<std::string>() + Format("%.3g", goal["limit"].get<double>());
    return text;
}

// The statistics must not be null, so callers test an optional baseline first.
double Median(const nlohmann::json& statistics) {
    return statistics["median"].get<double>();
}

} // namespace

BenchReport::BenchReport(std::string bench, int argc, char** argv) : m_bench(std::move(bench)) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick")
            m_quick = true;
        else if (arg == "--json" && i + 1 < argc)
            m_jsonPath = argv[++i];
        else
            m_args.push_back(arg);
    }
}

void BenchReport::Add(const Point& point) {
    // Every column is present from the start, null until known, because readers of a const row
    // test for null and may not index a missing key.
    nlohmann::json row = {{"bench", m_bench},
                          {"figure", point.figure},
                          {"size", point.size},
                          {"sizeUnit", point.sizeUnit},
                          {"unit", point.unit},
                          {"baselineName", point.baselineName},
                          {"ours", Statistics(point.ours)},
                          {"baseline", Statistics(point.baseline)},
                          {"ratio", nullptr},
                          {"growth", nullptr},
                          {"sizeFactor", nullptr},
                          {"baselineGrowth", nullptr},
                          {"step", nullptr},
                          {"stepFactor", nullptr},
                          {"goals", nlohmann::json::array()}};
    if (point.ours.empty())
        throw std::logic_error("figure \"" + point.figure + "\" without a value");
    double ours = Median(row["ours"]);
    // A baseline median of zero leaves the ratio null instead of dividing by it.
    if (!row["baseline"].is_null() && Median(row["baseline"]) > 0)
        row["ratio"] = ours / Median(row["baseline"]);
    row["quick"] = m_quick;
    const nlohmann::json* first = nullptr;
    const nlohmann::json* previous = nullptr;
    // Rows are kept in the order added, so the first match is the growth reference and the last
    // match the step reference. With medians 1, 5 and 20 at sizes 10, 50 and 200, the last point
    // has growth 20 over a size factor of 20, and step 4 over a factor of 4.
    for (const nlohmann::json& earlier : m_points) {
        if (earlier["figure"] != point.figure)
            continue;
        if (!first)
            first = &earlier;
        previous = &earlier;
    }
    if (first) {
        row["sizeFactor"] = point.size / (*first)["size"].get<double>();
        row["growth"] = ours / Median((*first)["ours"]);
        if (!row["baseline"].is_null() && !(*first)["baseline"].is_null())
            row["baselineGrowth"] = Median(row["baseline"]) / Median((*first)["baseline"]);
        row["stepFactor"] = point.size / (*previous)["size"].get<double>();
        row["step"] = ours / Median((*previous)["ours"]);
    }
    for (const Goal& goal : point.goals) {
        // One branch is a temporary, so the whole expression yields a copy, which the const
        // reference keeps alive for the loop body.
        const nlohmann::json& value = goal.on == Goal::On::Ours     ? nlohmann::json(ours)
                                      : goal.on == Goal::On::Ratio  ? row["ratio"]
                                      : goal.on == Goal::On::Growth ? row["growth"]
                                                                    : row["step"];
        // A growth or step goal on a figure's first point ends here, as does a ratio goal without
        // a baseline. Nothing has been printed or kept by then.
        if (value.is_null())
            throw std::logic_error("figure \"" + point.figure + "\" has a goal on a column it lacks");
        double measured = value.get<double>();
        row["goals"].push_back({{"on", OnName(goal.on)},
                                {"op", goal.atMost ? "<=" : ">="},
                                {"limit", goal.limit},
                                {"value", measured},
                                {"met", goal.atMost ? measured <= goal.limit : measured >= goal.limit}});
    }
    if (!m_headerPrinted) {
        PrintTableHeader();
        m_headerPrinted = true;
    }
    // The name is left out only when the row directly before has the same figure; figures added in
    // turn repeat it.
    PrintTableRow(row, point.figure != m_lastFigure);
    m_lastFigure = point.figure;
    m_points.push_back(std::move(row));
}

bool BenchReport::Check(bool holds, const std::string& what) {
    // Passed checks are kept too, as Finish counts both.
    m_checks.push_back({{"what", what}, {"ok", holds}});
    if (!holds) {
        std::printf("FAILED %s: %s\n", m_bench.c_str(), what.c_str());
        std::fflush(stdout);
        m_failed = true;
    }
    return holds;
}

int BenchReport::Finish() {
    size_t passed = 0;
    for (const nlohmann::json& check : m_checks)
        passed += check["ok"].get<bool>();
    std::printf("%s: %zu of %zu checks of the results passed%s\n", m_bench.c_str(), passed, m_checks.size(),
                m_quick ? " (quick run: sizes and rounds too small to measure)" : "");
    if (!m_jsonPath.empty()) {
        std::ofstream out(m_jsonPath);
        out << nlohmann::json{{"bench", m_bench},
                              {"quick", m_quick},
                              {"failed", m_failed},
                              {"checks", m_checks},
                              {"points", m_points}}
                   .dump(1)
            << "\n";
        // A file that cannot be opened fails the bench even when every check passed.
        if (!out) {
            std::printf("FAILED %s: %s not written\n", m_bench.c_str(), m_jsonPath.c_str());
            return 1;
        }
    }
    return m_failed ? 1 : 0;
}

void PrintTableHeader() {
    std::printf("%-52s %-14s %-18s %-14s %-14s %-40s %s\n", "figure", "size", "ours", "baseline", "ratio",
                "growth", "goals");
}

void PrintTableRow(const nlohmann::json& point, bool firstOfFigure) {
    const std::string unit = point["unit"];
    // Up to ten significant digits, so large whole sizes don't turn into exponents.
    std::string size =
        Format("%.10g", point["size"].get<double>()) + " " + point["sizeUnit"].get<std::string>();
    std::string ours = Value(Median(point["ours"]), unit) + GoalText(point, "ours");
    std::string baseline = point["baseline"].is_null() ? "-" : Value(Median(point["baseline"]), unit);
    std::string ratio = point["ratio"].is_null()
                            ? "-"
                            : Format("%.2f", point["ratio"].get<double>()) + GoalText(point, "ratio");
    std::string growth = "-";
    if (!point["growth"].is_null())
        growth = Format("x%.10g: ", point["sizeFactor"].get<double>()) +
                 Format("%.2f", point["growth"].get<double>()) + GoalText(point, "growth");
    // From the size before, when that is not the smallest or a goal is on it.
    bool stepShown = !point["step"].is_null() &&
                     (point["stepFactor"] != point["sizeFactor"] || !GoalText(point, "step").empty());
    // At sizes 10, 50 and 200, the point at 50 has 5 for both factors and shows no step unless a
    // goal is on it; the one at 200 has 20 against 4 and does.
    if (stepShown)
        growth += Format(", step x%.10g: ", point["stepFactor"].get<double>()) +
                  Format("%.2f", point["step"].get<double>()) + GoalText(point, "step");
    std::string goals = "-";
    if (point["quick"].get<bool>() && !point["goals"].empty()) {
        goals = "not judged (quick)";
    } else if (!point["goals"].empty()) {
        // The first miss replaces "met" and later ones are appended, as in "MISSED ratio, growth".
        goals = "met";
        for (const nlohmann::json& goal : point["goals"])
            if (!goal["met"].get<bool>())
                goals = goals == "met" ? "MISSED " + goal["on"].get<std::string>()
                                       : goals + ", " + goal["on"].get<std::string>();
    }
    std::string figure = firstOfFigure ? point["figure"].get<std::string>() : "";
    std::printf("%-52s %-14s %-18s %-14s %-14s %-40s %s\n", figure.c_str(), size.c_str(), ours.c_str(),
                baseline.c_str(), ratio.c_str(), growth.c_str(), goals.c_str());
    std::fflush(stdout);
}

// True for a point without goals. Quick runs are judged here like the others, unlike in the table.
bool GoalsMet(const nlohmann::json& point) {
    for (const nlohmann::json& goal : point["goals"])
        if (!goal["met"].get<bool>())
            return false;
    return true;
}
