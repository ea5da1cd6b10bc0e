/*
 * Checks how length and plane-angle scales are derived from the units a project assigns. Small
 * STEP texts from model() go through three routes, a quick lookup, a full resolver and the
 * decoder's own method, and a Scales row holds the answer expected from each. The first two can
 * come back without a value, while the method then falls back to 1.0. Further tests cover the
 * choice of angle unit when none is assigned, how a decoder remembers its scale, and the text that
 * describes an unreadable assignment. The last test reads sample files and is skipped when they
 * are absent.
 */
#include "core/units.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace brisel::core;

namespace {

// A model whose project (#1) names the unit assignment #2 with the given unit records (#10...).
std::string model(const std::string& units, const std::string& refs = "(#10,#11,#12)",
                  const std::string& project_units = "#2") {
    // project_units becomes the ninth attribute of the project, so "$" leaves the units null and
    // "#99" makes a dangling reference. The default refs name #10, #11 and #12 whether or not
    // units supplies those records, so many cases also exercise a reference without a record.
    return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
           "#1=IFCPROJECT('id',$,'P',$,$,$,$,$," +
           project_units +
           ");\n"
           "#2=IFCUNITASSIGNMENT(" +
           refs + ");\n" + units + "ENDSEC;\n";
}

// This is #12, the last entry of the default refs, so a usable unit in #10 is met first. Some
// conversion units also use it as their base.
const std::string kMetre = "#12=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";

// An empty quick value means that the lookup could not decide, as for a foot given by a conversion
// unit, and the resolver may still succeed. method is a plain double because the decoder gives a
// number even when the other two routes fail.
struct Scales {
    std::optional<double> quick;
    std::optional<double> resolved;  // none: the resolver failed
    double method;
};

Scales length_of(const std::string& file) {
    // Each route gets its own decoder, so nothing that one route remembers can influence another.
    // The first two are given project id 1, which model() always writes; the method has to find
    // the project itself.
    EntityDecoder a(file), b(file), c(file);
    const auto r = resolve_length_unit_scale(b, 1);
    return {quick_length_unit_scale(a, 1), r ? std::optional<double>(*r) : std::nullopt, c.length_unit_scale()};
}

Scales angle_of(const std::string& file) {
    EntityDecoder a(file), b(file), c(file);
    const auto r = resolve_plane_angle_to_radians(b, 1);
    return {quick_plane_angle_to_radians(a, 1), r ? std::optional<double>(*r) : std::nullopt,
            c.plane_angle_to_radians()};
}

}  // namespace

TEST(Units, Tables) {
    // Prefixes match only in upper case, and an unknown or empty prefix counts as 1.0, which is
    // why "milli" does not scale. Names of length units ignore case, and a name that is not listed
    // gives no value instead of a default.
    EXPECT_EQ(si_prefix_factor("MILLI"), 0.001);
    EXPECT_EQ(si_prefix_factor("EXA"), 1e18);
    EXPECT_EQ(si_prefix_factor("ATTO"), 1e-18);
    EXPECT_EQ(si_prefix_factor("milli"), 1.0);
    EXPECT_EQ(si_prefix_factor(""), 1.0);
    EXPECT_EQ(named_length_unit_factor("foot"), 0.3048);
    EXPECT_EQ(named_length_unit_factor("Feet"), 0.3048);
    EXPECT_EQ(named_length_unit_factor("'INCH'"), 0.0254);
    EXPECT_EQ(named_length_unit_factor("yard"), 0.9144);
    EXPECT_EQ(named_length_unit_factor("'mile'"), 1609.344);
    EXPECT_FALSE(named_length_unit_factor("'FEET'"));
    EXPECT_FALSE(named_length_unit_factor("US SURVEY FOOT"));
}

TEST(Units, LengthScales) {
    // The measure says 99, yet 0.3048 is expected: a name found in the table decides, and the
    // measure is not used.
    const std::string foot =
        "#10=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'foot',#14);\n"
        "#13=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
        "#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(99.),#12);\n";
    // This name is not in the table, so the scale comes from the measure times its base unit:
    // 304.8006 * 0.001, about 0.3048.
    const std::string survey_mm =
        "#10=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'US SURVEY FOOT',#14);\n"
        "#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(304.8006),#15);\n"
        "#15=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";
    // An SI length unit is scaled by its prefix alone, so even .FOO. counts as a metre. The base
    // of a conversion unit contributes only if it is an SI unit: with 'foot' as the base, the
    // result stays 304.8006 and is not multiplied by 0.3048.
    struct Case {
        const char* name;
        std::string file;
        // A zero, negative or infinite factor does not end the search. With an infinite #10 and no
        // #11, the kilometre in #12 decides and gives 1000. When no usable unit is left the scale
        // is 1.0, whereas a missing assignment makes the resolver fail.
        Scales expected;
    } cases[] = {
        {"millimetre", model("#10=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"), {0.001, 0.001, 0.001}},
        {"metre without prefix", model("#10=IFCSIUNIT(*,.LENGTHUNIT.,$,.FOO.);\n"), {1.0, 1.0, 1.0}},
        // Conversion-based units get their real scale from the decoder method as well.
        {"foot by name", model(foot + kMetre), {std::nullopt, 0.3048, 0.3048}},
        {"survey foot over millimetres", model(survey_mm), {std::nullopt, 304.8006 * 0.001, 304.8006 * 0.001}},
        {"survey foot over another conversion unit",
         model("#10=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'US SURVEY FOOT',#14);\n"
               "#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(304.8006),#11);\n"
               "#11=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'foot',#14);\n"),
         {std::nullopt, 304.8006, 304.8006}},
        {"null value counts as one",
         model("#10=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'X',#14);\n#14=IFCMEASUREWITHUNIT($,#15);\n"
               "#15=IFCSIUNIT(*,.LENGTHUNIT.,.CENTI.,.METRE.);\n"),
         {std::nullopt, 0.01, 0.01}},
        {"zero factor skipped",
         model("#10=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'X',#14);\n#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.),#12)"
               ";\n" +
                   kMetre,
               "(#10,#11,#12)"),
         {std::nullopt, 1.0, 1.0}},
        {"infinite factor skipped",
         model("#10=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'X',#14);\n"
               "#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(1.0E999),$);\n"
               "#12=IFCSIUNIT(*,.LENGTHUNIT.,.KILO.,.METRE.);\n"),
         {std::nullopt, 1000.0, 1000.0}},
        {"negative factor skipped",
         model("#10=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'X',#14);\n#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(-1.),$);"
               "\n"),
         {std::nullopt, 1.0, 1.0}},
        {"unit with offset ignored",
         model("#10=IFCCONVERSIONBASEDUNITWITHOFFSET(#13,.LENGTHUNIT.,'foot',#14,1.);\n"
               "#12=IFCSIUNIT(*,.LENGTHUNIT.,.DECI.,.METRE.);\n"),
         {0.1, 0.1, 0.1}},
        {"missing unit record",
         model("#12=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);\n", "(#10,#12)"),
         {std::nullopt, 1.0, 1.0}},
        {"missing unit before a deciding one",
         model("#12=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n", "(#10,#12)"),
         {0.001, 0.001, 0.001}},
        {"null units in context", model(kMetre, "(#12)", "$"), {1.0, 1.0, 1.0}},
        {"missing assignment", model(kMetre, "(#12)", "#99"), {std::nullopt, std::nullopt, 1.0}},
        {"no length unit", model("#10=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n", "(#10)"), {1.0, 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        const Scales s = length_of(c.file);
        // The comparisons are exact. The expected product is therefore written as 304.8006 *
        // 0.001, so that it rounds just as the code under test does.
        EXPECT_EQ(s.quick, c.expected.quick) << c.name;
        EXPECT_EQ(s.resolved, c.expected.resolved) << c.name;
        EXPECT_EQ(s.method, c.expected.method) << c.name;
    }
    // The decoder method hides this failure behind 1.0, so the resolver is asked directly to show
    // that its error names the missing record.
    const std::string missing = model(kMetre, "(#12)", "#99");
    EntityDecoder dec(missing);
    auto err = resolve_length_unit_scale(dec, 1);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().to_string(), "Parse error at position 0: Entity #99 not found");
}

TEST(Units, PlaneAngleScales) {
    // Builds a file whose only assigned unit is 'DEGREE', with value as its measure over a plain
    // radian. The number comes from that measure and not from the name: 0.0174532925199433 is
    // returned with exactly those digits.
    auto degree = [](const std::string& value) {
        return model(
            "#10=IFCCONVERSIONBASEDUNIT(#13,.PLANEANGLEUNIT.,'DEGREE',#14);\n"
            "#14=IFCMEASUREWITHUNIT(" +
                value + ",#15);\n#15=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n",
            "(#10)");
    };
    struct Case {
        const char* name;
        std::string file;
        // Unlike for lengths, the quick lookup also reads a conversion unit here. It gives no
        // value when the measure is negative, null or undecodable, and the resolver then moves on
        // to the next unit: with a bad #10 and deciradians in #11 the result is 0.1.
        Scales expected;
    } cases[] = {
        {"radian", model("#10=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n", "(#10)"), {1.0, 1.0, 1.0}},
        {"milliradian", model("#10=IFCSIUNIT(*,.PLANEANGLEUNIT.,.MILLI.,.RADIAN.);\n", "(#10)"), {0.001, 0.001, 0.001}},
        {"degree",
         degree("IFCPLANEANGLEMEASURE(0.017453292519943295)"),
         {0.017453292519943295, 0.017453292519943295, 0.017453292519943295}},
        {"degree as ratio",
         degree("IFCRATIOMEASURE(0.0174532925199433)"),
         {0.0174532925199433, 0.0174532925199433, 0.0174532925199433}},
        {"negative", degree("IFCPLANEANGLEMEASURE(-0.1)"), {std::nullopt, 1.0, 1.0}},
        {"infinite (the measure does not decode)", degree("IFCPLANEANGLEMEASURE(1.0E999)"), {std::nullopt, 1.0, 1.0}},
        // As one authoring tool writes it: whitespace before every '(' (once read as radians).
        {"degree with whitespace before the parentheses",
         model("#10 = IFCCONVERSIONBASEDUNIT (#13, .PLANEANGLEUNIT., 'DEGREE', #8);\n"
               "#8 = IFCMEASUREWITHUNIT (IFCPLANEANGLEMEASURE (0.0174532925199433), #7);\n"
               "#7 = IFCSIUNIT (*, .PLANEANGLEUNIT., $, .RADIAN.);\n",
               "(#10)"),
         {0.0174532925199433, 0.0174532925199433, 0.0174532925199433}},
        {"degree with a line break before the parenthesis",
         degree("IFCPLANEANGLEMEASURE\r\n( +0.0174532925199433 )"),
         {0.0174532925199433, 0.0174532925199433, 0.0174532925199433}},
        {"null value", degree("$"), {std::nullopt, 1.0, 1.0}},
        {"bad degree, then radian",
         model("#10=IFCCONVERSIONBASEDUNIT(#13,.PLANEANGLEUNIT.,'DEGREE',$);\n"
               "#11=IFCSIUNIT(*,.PLANEANGLEUNIT.,.DECI.,.RADIAN.);\n",
               "(#10,#11)"),
         {std::nullopt, 0.1, 0.1}},
    };
    for (const auto& c : cases) {
        const Scales s = angle_of(c.file);
        EXPECT_EQ(s.quick, c.expected.quick) << c.name;
        EXPECT_EQ(s.resolved, c.expected.resolved) << c.name;
        EXPECT_EQ(s.method, c.expected.method) << c.name;
    }
}

// With no plane-angle unit assigned, the unit is judged once from the file: a conic trimmed
// beyond a full turn in radians means degrees; an assigned unit always stands.
TEST(Units, PlaneAngleDecision) {
    using Basis = PlaneAngleDecision::Basis;
    // This is pi/180 to full double precision. It differs in the last digits from the
    // 0.0174532925199433 that degree_unit assigns, so the expected factor also shows whether the
    // scale was judged or read from the file.
    constexpr double kDegree = 0.017453292519943295;
    // The circle has radius 0.5 and is centred on the origin, which the end points passed to
    // composite() rely on.
    const std::string circle =
        "#20=IFCCIRCLE(#21,0.5);\n#21=IFCAXIS2PLACEMENT2D(#22,$);\n#22=IFCCARTESIANPOINT((0.,0.));\n";
    // The curve is always #30, the id that the first segment of composite() and the expected
    // reason text refer to.
    auto trimmed = [](const std::string& basis, const std::string& t1, const std::string& t2) {
        return "#30=IFCTRIMMEDCURVE(" + basis + ",(IFCPARAMETERVALUE(" + t1 + ")),(IFCPARAMETERVALUE(" + t2 +
               ")),.T.,.PARAMETER.);\n";
    };
    const std::string half_in_degrees = circle + trimmed("#20", "0.", "180.");
    // The arc #30 of the circle, then a polyline from `arc_end` through the centre back to (0.5, 0).
    auto composite = [](const std::string& arc_end) {
        // The right reading of the trim is the one whose arc ends where the polyline starts. For a
        // trim at 5, degrees end at (0.5 cos 5°, 0.5 sin 5°), about (0.498, 0.044), and radians at
        // about (0.142, -0.479). The two composite cases pass exactly these points.
        return "#31=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#30);\n#32=IFCCARTESIANPOINT((" + arc_end +
               "));\n#33=IFCCARTESIANPOINT((0.5,0.));\n#34=IFCPOLYLINE((#32,#22,#33));\n"
               "#35=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#34);\n#36=IFCCOMPOSITECURVE((#31,#35),.F.);\n";
    };
    const std::string degree_unit =
        "#11=IFCCONVERSIONBASEDUNIT(#13,.PLANEANGLEUNIT.,'DEGREE',#14);\n"
        "#14=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.0174532925199433),#15);\n"
        "#15=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n";
    struct Case {
        const char* name;
        std::string file;
        // The size of a trim counts, not its sign, so -90 also means degrees. There is a small
        // tolerance above a full turn: 6.2832 exceeds 2 pi, about 6.283185, and is still taken as
        // radians.
        double factor;
        // Assigned means that the file names a unit, which then holds even against a trim at 180.
        // Default means that the units could not be read; the trims are then not judged, and the
        // factor is 1.0 although the circle is trimmed at 180.
        Basis basis;
    } cases[] = {
        {"no angle unit, a circle trimmed at 180", model(kMetre + half_in_degrees, "(#12)"), kDegree,
         Basis::JudgedDegrees},
        {"no angle unit, an ellipse trimmed at -90",
         model(kMetre + "#20=IFCELLIPSE(#21,2.,1.);\n#21=IFCAXIS2PLACEMENT2D(#22,$);\n" + trimmed("#20", "-90.", "0."),
               "(#12)"),
         kDegree, Basis::JudgedDegrees},
        {"no units at all, a circle trimmed at 180", model(half_in_degrees, "(#12)", "$"), kDegree,
         Basis::JudgedDegrees},
        {"radians assigned stays radians",
         model(kMetre + "#11=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n" + half_in_degrees, "(#11,#12)"), 1.0,
         Basis::Assigned},
        {"degrees assigned stays degrees", model(kMetre + degree_unit + half_in_degrees, "(#11,#12)"),
         0.0174532925199433, Basis::Assigned},
        {"no angle unit, no trims", model(kMetre, "(#12)"), 1.0, Basis::JudgedRadians},
        {"no angle unit, trims within a turn", model(kMetre + circle + trimmed("#20", "0.", "3.14159"), "(#12)"), 1.0,
         Basis::JudgedRadians},
        // A full turn written with its last digit rounded up is still radians.
        {"no angle unit, a trim at 2 pi rounded up", model(kMetre + circle + trimmed("#20", "0.", "6.2832"), "(#12)"),
         1.0, Basis::JudgedRadians},
        // A line's parameter is a length, not an angle.
        {"no angle unit, a line trimmed at 180",
         model(kMetre +
                   "#20=IFCLINE(#22,#23);\n#22=IFCCARTESIANPOINT((0.,0.));\n#23=IFCVECTOR(#24,1.);\n"
                   "#24=IFCDIRECTION((1.,0.));\n" +
                   trimmed("#20", "0.", "180."),
               "(#12)"),
         1.0, Basis::JudgedRadians},
        {"no angle unit, the type name only inside a string",
         model(kMetre + "#40=IFCLABEL('#30=IFCTRIMMEDCURVE(#20,(IFCPARAMETERVALUE(180.)))');\n" + circle, "(#12)"), 1.0,
         Basis::JudgedRadians},
        // Trims within a turn either way: the composite's segments meet only as degrees.
        {"no angle unit, a composite that meets as degrees",
         model(kMetre + circle + trimmed("#20", "0.", "5.") + composite("0.49809734904587275,0.043577871373829085"),
               "(#12)"),
         kDegree, Basis::JudgedDegrees},
        {"no angle unit, a composite that meets as radians",
         model(kMetre + circle + trimmed("#20", "0.", "5.") + composite("0.14183109273161312,-0.47946213733156925"),
               "(#12)"),
         1.0, Basis::JudgedRadians},
        {"units that cannot be read", model(kMetre + half_in_degrees, "(#12)", "#99"), 1.0, Basis::Default},
    };
    for (const Case& c : cases) {
        // The second decoder has not seen the decision made with the first, so its method has to
        // reach the same factor by itself.
        EntityDecoder a(c.file), b(c.file);
        const PlaneAngleDecision d = decide_plane_angle_unit(a, 1);
        EXPECT_EQ(d.to_radians, c.factor) << c.name;
        EXPECT_EQ(d.basis, c.basis) << c.name << ": " << d.reason;
        EXPECT_FALSE(d.reason.empty()) << c.name;
        // The decoder method of an unfilled decoder decides alike.
        EXPECT_EQ(b.plane_angle_to_radians(), c.factor) << c.name;
    }
    const std::string file = model(kMetre + half_in_degrees, "(#12)");
    EntityDecoder dec(file);
    // The reason names the records and the value that decided, so a user can trace the choice back
    // to the file.
    EXPECT_EQ(decide_plane_angle_unit(dec, 1).reason,
              "project #1 assigns no plane-angle unit, and IfcTrimmedCurve #30 trims IfcCircle #20 at parameter 180, "
              "beyond a full turn in radians: angles are read in degrees");
    // Without a project id nothing is judged, although the file holds the same trim at 180.
    EXPECT_EQ(decide_plane_angle_unit(dec, std::nullopt).basis, Basis::Default);
}

TEST(Units, DecoderMethodsFindTheProjectAndRemember) {
    // The project keyword is in mixed case here. The search for the project does not find it, so
    // both scales are 1.0, although the file assigns millimetres and would otherwise give 0.001.
    const std::string no_project =
        "DATA;\n#1=IfcProject('id',$,'P',$,$,$,$,$,#2);\n"
        "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";
    EntityDecoder mixed(no_project);
    EXPECT_EQ(mixed.length_unit_scale(), 1.0);
    EXPECT_EQ(mixed.plane_angle_to_radians(), 1.0);

    const std::string mm = model("#10=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n");
    EntityDecoder dec(mm);
    // known_length_unit_scale() reports only what has been worked out or set already and does not
    // start a search. The value also survives clear_caches().
    EXPECT_FALSE(dec.known_length_unit_scale());
    EXPECT_EQ(dec.length_unit_scale(), 0.001);
    EXPECT_EQ(dec.known_length_unit_scale(), 0.001);
    dec.clear_caches();
    EXPECT_EQ(dec.known_length_unit_scale(), 0.001);

    EntityDecoder preset(mm);
    // A preset scale wins over the 0.001 in the file. The empty entity cache shows that no record
    // was decoded to answer the question.
    preset.set_length_unit_scale(0.3048);
    EXPECT_EQ(preset.length_unit_scale(), 0.3048);
    EXPECT_EQ(preset.entity_cache_size(), 0u);
    EXPECT_EQ(find_project_id(mm), 1u);
}

// A UnitsInContext that cannot be a unit assignment is said, not read silently as metres.
TEST(Units, UnreadableUnitAssignmentIsDescribed) {
    // Every fault text is built as head, the specific cause, then tail, so a change to the shared
    // wording has to be made only here.
    const std::string head = "the units of project #1 cannot be read: ";
    const std::string tail = "; the model is read in metres and radians";
    struct Case {
        std::string file;
        // No value means that there is nothing to report. A null UnitsInContext belongs to this
        // group: it is a legal way to assign no units, unlike a dangling, mistyped or unparsable
        // one.
        std::optional<std::string> fault;
    };
    const Case cases[] = {
        {model(kMetre), std::nullopt},
        {model(kMetre, "(#12)", "$"), std::nullopt},
        {model(kMetre, "(#12)", "#1"),
         head + "its UnitsInContext names #1 (IfcProject), not an IfcUnitAssignment" + tail},
        {model(kMetre, "(#12)", "#12"),
         head + "its UnitsInContext names #12 (IfcSIUnit), not an IfcUnitAssignment" + tail},
        {model(kMetre, "(#12)", "#99"), head + "its UnitsInContext names #99, which has no record" + tail},
        {model(kMetre + "#3=IFCUNITASSIGNMENT((#12),;\n", "(#12)", "#3"),
         head + "its UnitsInContext names #3, whose record does not parse" + tail},
        {model(kMetre, "$"), head + "IfcUnitAssignment #2 holds no unit list" + tail},
        {model(kMetre, "(#12)", "'units'"), head + "its UnitsInContext is not a reference" + tail},
    };
    for (const Case& c : cases) {
        EntityDecoder d(c.file);
        EXPECT_EQ(describe_unit_assignment_fault(d, 1), c.fault) << c.file;
    }
}

TEST(Units, SampleFiles) {
    const std::filesystem::path dir = BRISEL_IFC_SAMPLES_DIR;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample folder at " << dir;
    struct Case {
        const char* file;
        double length;
        // The angles are compared exactly and differ in their number of digits, so the factor has
        // to come from each file and must not be replaced by pi/180.
        double angle;
    } cases[] = {
        {"wall-extruded-solid.ifc", 0.001, 1.0},
        {"AC11-FZK-Haus.ifc", 1.0, 0.017453293},
        {"Duplex_Architecture.ifc", 1.0, 0.01745329251994328},
        {"Ifc4_SampleHouse.ifc", 0.001, 0.0174532925199433},
        {"windows-in-curved-wall-vw.ifc", 0.001, 0.017453},
    };
    for (const auto& c : cases) {
        // Binary mode keeps the line ends as they are in the file, so the decoder sees the same
        // bytes on every platform.
        std::ifstream in(dir / c.file, std::ios::binary);
        // GTEST_SKIP returns from the whole test, so the rows after a missing file are not run.
        if (!in) GTEST_SKIP() << "missing " << c.file;
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string content = ss.str();
        EntityDecoder dec(content);
        EXPECT_EQ(dec.length_unit_scale(), c.length) << c.file;
        EXPECT_EQ(dec.plane_angle_to_radians(), c.angle) << c.file;
    }
}
