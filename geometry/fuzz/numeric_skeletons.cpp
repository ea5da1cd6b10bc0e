// Meshes fixed record skeletons (B-spline and curved advanced faces, alignments in both schema
// forms, sectioned solids, swept solids) whose numbers and references come from the input: each
// number may become zero, negative, tiny, huge, overflowing or a raw double; each count or index
// may become zero, negative or enormous; each reference may point at another record, which makes
// cycles and type mismatches common. Text mutation alone rarely keeps such records parseable.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "geometry/fuzz/item_harness.h"

namespace {

// Turns each input into a record text that still parses and hands it to the shared item driver,
// which aborts on a malformed mesh. The first byte picks a skeleton; fill then walks it from left
// to right and draws the remaining bytes from one Bytes cursor, so the meaning of a byte depends
// on how many numbers and links came before it. An exhausted cursor yields zeros, and zero means
// "keep what the skeleton says", so a one-byte input meshes a skeleton unchanged. The driver looks
// up only ids 1 to 20, so a record meant to be meshed directly needs an id in that range.
constexpr std::array<std::string_view, 9> kSkeletons = {
    // A B-spline face bounded by a polyline loop, in an advanced B-rep.
    "#1=IFCADVANCEDBREP(#2);#2=IFCCLOSEDSHELL((#3));#3=IFCADVANCEDFACE((#4),#5,.T.);"
    "#4=IFCFACEOUTERBOUND(#6,.T.);#5=IFCBSPLINESURFACEWITHKNOTS(2,2,((#20,#21,#22),(#23,#24,#25),(#26,#27,#28)),"
    ".UNSPECIFIED.,.F.,.F.,.F.,(3,3),(3,3),(0.,1.),(0.,1.),.UNSPECIFIED.);"
    "#6=IFCEDGELOOP((#7,#8,#9,#10));#7=IFCORIENTEDEDGE(*,*,#11,.T.);#8=IFCORIENTEDEDGE(*,*,#12,.T.);"
    "#9=IFCORIENTEDEDGE(*,*,#13,.T.);#10=IFCORIENTEDEDGE(*,*,#14,.F.);"
    "#11=IFCEDGECURVE(#15,#16,#30,.T.);#12=IFCEDGECURVE(#16,#17,#31,.T.);#13=IFCEDGECURVE(#17,#18,#32,.T.);"
    "#14=IFCEDGECURVE(#15,#18,#33,.T.);#15=IFCVERTEXPOINT(#20);#16=IFCVERTEXPOINT(#26);#17=IFCVERTEXPOINT(#28);"
    "#18=IFCVERTEXPOINT(#22);#20=IFCCARTESIANPOINT((0.,0.,0.));#21=IFCCARTESIANPOINT((0.,1.,0.5));"
    "#22=IFCCARTESIANPOINT((0.,2.,0.));#23=IFCCARTESIANPOINT((1.,0.,0.5));#24=IFCCARTESIANPOINT((1.,1.,1.));"
    "#25=IFCCARTESIANPOINT((1.,2.,0.5));#26=IFCCARTESIANPOINT((2.,0.,0.));#27=IFCCARTESIANPOINT((2.,1.,0.5));"
    "#28=IFCCARTESIANPOINT((2.,2.,0.));#30=IFCPOLYLINE((#20,#23,#26));#31=IFCPOLYLINE((#26,#27,#28));"
    "#32=IFCPOLYLINE((#28,#25,#22));#33=IFCBSPLINECURVEWITHKNOTS(2,(#20,#21,#22),.UNSPECIFIED.,.F.,.F.,(3,3),"
    "(0.,1.),.UNSPECIFIED.);",
    // A rational B-spline surface on its own.
    "#1=IFCRATIONALBSPLINESURFACEWITHKNOTS(1,2,((#20,#21,#22),(#23,#24,#25)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),"
    "(3,3),(0.,1.),(0.,1.),.UNSPECIFIED.,((1.,0.7,1.),(1.,0.7,1.)));#20=IFCCARTESIANPOINT((0.,0.,0.));"
    "#21=IFCCARTESIANPOINT((0.,1.,1.));#22=IFCCARTESIANPOINT((0.,2.,0.));#23=IFCCARTESIANPOINT((3.,0.,0.));"
    "#24=IFCCARTESIANPOINT((3.,1.,1.));#25=IFCCARTESIANPOINT((3.,2.,0.));",
    // Cylindrical and revolution faces with circle, polyline and trimmed edges.
    "#1=IFCADVANCEDBREP(#2);#2=IFCCLOSEDSHELL((#3,#4,#5));#3=IFCADVANCEDFACE((#6),#7,.T.);"
    "#4=IFCADVANCEDFACE((#8,#9),#7,.F.);#5=IFCADVANCEDFACE((#6),#10,.T.);#6=IFCFACEOUTERBOUND(#11,.T.);"
    "#7=IFCCYLINDRICALSURFACE(#12,1.);#8=IFCFACEOUTERBOUND(#13,.T.);#9=IFCFACEBOUND(#14,.T.);"
    "#10=IFCSURFACEOFREVOLUTION(#15,$,#16);#11=IFCEDGELOOP((#20,#21,#22,#23));#12=IFCAXIS2PLACEMENT3D(#40,#42,$);"
    "#13=IFCEDGELOOP((#24));#14=IFCEDGELOOP((#25));#15=IFCPOLYLINE((#44,#45));#16=IFCAXIS1PLACEMENT(#40,#42);"
    "#20=IFCORIENTEDEDGE(*,*,#30,.T.);#21=IFCORIENTEDEDGE(*,*,#31,.T.);#22=IFCORIENTEDEDGE(*,*,#32,.T.);"
    "#23=IFCORIENTEDEDGE(*,*,#33,.T.);#24=IFCORIENTEDEDGE(*,*,#34,.T.);#25=IFCORIENTEDEDGE(*,*,#35,.F.);"
    "#30=IFCEDGECURVE(#50,#51,#36,.T.);#31=IFCEDGECURVE(#51,#52,#37,.T.);#32=IFCEDGECURVE(#52,#53,#38,.F.);"
    "#33=IFCEDGECURVE(#53,#50,#39,.T.);#34=IFCEDGECURVE(#50,#50,#46,.T.);#35=IFCEDGECURVE(#53,#53,#38,.T.);"
    "#36=IFCTRIMMEDCURVE(#46,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(90.)),.T.,.PARAMETER.);"
    "#37=IFCPOLYLINE((#55,#56));#38=IFCCIRCLE(#41,1.);#39=IFCPOLYLINE((#54,#57));#40=IFCCARTESIANPOINT((0.,0.,0.));"
    "#41=IFCAXIS2PLACEMENT3D(#43,$,$);#42=IFCDIRECTION((0.,0.,1.));#43=IFCCARTESIANPOINT((0.,0.,2.));"
    "#44=IFCCARTESIANPOINT((2.,0.,0.));#45=IFCCARTESIANPOINT((2.,0.,3.));#46=IFCCIRCLE(#12,1.);"
    "#50=IFCVERTEXPOINT(#54);#51=IFCVERTEXPOINT(#55);#52=IFCVERTEXPOINT(#56);#53=IFCVERTEXPOINT(#57);"
    "#54=IFCCARTESIANPOINT((1.,0.,0.));#55=IFCCARTESIANPOINT((0.,1.,0.));#56=IFCCARTESIANPOINT((0.,1.,2.));"
    "#57=IFCCARTESIANPOINT((1.,0.,2.));",
    // An alignment curve of 2D segments (the older schema).
    "#1=IFCALIGNMENT('g',$,$,$,$,$,$,#2,$);#2=IFCALIGNMENTCURVE(#3,#20,$);#3=IFCALIGNMENT2DHORIZONTAL(0.,(#4,#5,#6));"
    "#4=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#7);#5=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#8);"
    "#6=IFCALIGNMENT2DHORIZONTALSEGMENT($,$,$,#9);#7=IFCLINESEGMENT2D(#10,0.,50.);"
    "#8=IFCTRANSITIONCURVESEGMENT2D(#11,0.,30.,$,200.,.T.,.T.,.CLOTHOIDCURVE.);"
    "#9=IFCCIRCULARARCSEGMENT2D(#12,0.1,40.,200.,.T.);#10=IFCCARTESIANPOINT((0.,0.));"
    "#11=IFCCARTESIANPOINT((50.,0.));#12=IFCCARTESIANPOINT((80.,1.));#20=IFCALIGNMENT2DVERTICAL((#21,#22,#23));"
    "#21=IFCALIGNMENT2DVERSEGLINE($,$,$,0.,40.,10.,0.01);"
    "#22=IFCALIGNMENT2DVERSEGPARABOLICARC($,$,$,40.,40.,10.4,0.01,2000.,.T.);"
    "#23=IFCALIGNMENT2DVERSEGCIRCULARARC($,$,$,80.,40.,10.6,-0.01,3000.,.F.);",
    // Nested horizontal and vertical layouts (the later schema).
    "#1=IFCALIGNMENT('g',$,$,$,$,$,$,.NOTDEFINED.);#2=IFCRELNESTS('n',$,$,$,#1,(#3,#4));"
    "#3=IFCALIGNMENTHORIZONTAL('h',$,$,$,$,$,$);#4=IFCALIGNMENTVERTICAL('v',$,$,$,$,$,$);"
    "#5=IFCRELNESTS('n',$,$,$,#3,(#6,#7,#8));#6=IFCALIGNMENTSEGMENT('s',$,$,$,$,$,$,#9);"
    "#7=IFCALIGNMENTSEGMENT('s',$,$,$,$,$,$,#10);#8=IFCALIGNMENTSEGMENT('s',$,$,$,$,$,$,#11);"
    "#9=IFCALIGNMENTHORIZONTALSEGMENT($,$,#12,0.,0.,0.,50.,$,.LINE.);"
    "#10=IFCALIGNMENTHORIZONTALSEGMENT($,$,#13,0.,0.,-100.,30.,$,.CLOTHOID.);"
    "#11=IFCALIGNMENTHORIZONTALSEGMENT($,$,#14,0.15,-100.,-100.,40.,$,.CIRCULARARC.);"
    "#12=IFCCARTESIANPOINT((0.,0.));#13=IFCCARTESIANPOINT((50.,0.));#14=IFCCARTESIANPOINT((80.,-4.));"
    "#15=IFCRELNESTS('n',$,$,$,#4,(#16,#17));#16=IFCALIGNMENTSEGMENT('s',$,$,$,$,$,$,#18);"
    "#17=IFCALIGNMENTSEGMENT('s',$,$,$,$,$,$,#19);"
    "#18=IFCALIGNMENTVERTICALSEGMENT($,$,0.,60.,5.,0.02,0.02,$,.CONSTANTGRADIENT.);"
    "#19=IFCALIGNMENTVERTICALSEGMENT($,$,60.,60.,6.2,0.02,-0.01,500.,.PARABOLICARC.);",
    // A gradient curve of curve segments as an alignment axis and as sectioned-solid directrices.
    "#1=IFCALIGNMENT('g',$,$,$,$,$,#2,.NOTDEFINED.);#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));"
    "#3=IFCSHAPEREPRESENTATION($,'Axis','Curve3D',(#4));#4=IFCGRADIENTCURVE((#20),.F.,#5,$);"
    "#5=IFCCOMPOSITECURVE((#6,#7,#8),.F.);"
    "#6=IFCCURVESEGMENT(.CONTINUOUS.,#30,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(50.),#40);"
    "#7=IFCCURVESEGMENT(.CONTINUOUS.,#31,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(30.),#41);"
    "#8=IFCCURVESEGMENT(.CONTINUOUS.,#32,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(40.),#42);"
    "#9=IFCSECTIONEDSOLIDHORIZONTAL(#4,(#60,#61),(#70,#71));"
    "#10=IFCSECTIONEDSOLIDHORIZONTAL(#5,(#60,#62,#60),(#72,#73,#74),.F.);"
    "#20=IFCCURVESEGMENT(.CONTINUOUS.,#33,IFCLENGTHMEASURE(0.),IFCLENGTHMEASURE(120.),#43);"
    "#30=IFCAXIS2PLACEMENT2D(#50,#51);#31=IFCAXIS2PLACEMENT2D(#52,#51);#32=IFCAXIS2PLACEMENT2D(#53,#54);"
    "#33=IFCAXIS2PLACEMENT2D(#55,#56);#34=IFCAXIS2PLACEMENT2D(#50,$);#40=IFCLINE(#50,#57);"
    "#41=IFCCLOTHOID(#34,50.);#42=IFCCIRCLE(#34,100.);#43=IFCPOLYNOMIALCURVE(#34,(0.,1.),(10.,0.,0.0001),$);"
    "#50=IFCCARTESIANPOINT((0.,0.));#51=IFCDIRECTION((1.,0.));#52=IFCCARTESIANPOINT((50.,0.));"
    "#53=IFCCARTESIANPOINT((80.,2.));#54=IFCDIRECTION((0.99,0.14));#55=IFCCARTESIANPOINT((0.,10.));"
    "#56=IFCDIRECTION((1.,0.01));#57=IFCVECTOR(#51,1.);#60=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);"
    "#61=IFCCIRCLEHOLLOWPROFILEDEF(.AREA.,$,$,1.,0.2);#62=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#63);"
    "#63=IFCPOLYLINE((#50,#52,#53,#50));#70=IFCAXIS2PLACEMENTLINEAR(#75,$,$);#71=IFCAXIS2PLACEMENTLINEAR(#76,$,$);"
    "#72=IFCDISTANCEEXPRESSION(0.,$,$,$,$);#73=IFCDISTANCEEXPRESSION(20.,1.,0.5,$,.F.);"
    "#74=IFCDISTANCEEXPRESSION(60.,$,$,$,$);#75=IFCPOINTBYDISTANCEEXPRESSION(IFCNONNEGATIVELENGTHMEASURE(0.),$,$,$,#4);"
    "#76=IFCPOINTBYDISTANCEEXPRESSION(IFCNONNEGATIVELENGTHMEASURE(90.),1.,0.5,$,#4);",
    // A sectioned solid along a 3D polyline.
    "#1=IFCSECTIONEDSOLIDHORIZONTAL(#2,(#10,#11,#12),(#20,#22,#21),.T.);#2=IFCPOLYLINE((#3,#4));"
    "#3=IFCCARTESIANPOINT((0.,0.,0.));#4=IFCCARTESIANPOINT((100.,0.,10.));"
    "#10=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);#11=IFCRECTANGLEHOLLOWPROFILEDEF(.AREA.,$,$,4.,2.,0.5,$,$);"
    "#12=IFCCIRCLEPROFILEDEF(.AREA.,$,$,1.);#20=IFCDISTANCEEXPRESSION(0.,$,$,$,$);"
    "#21=IFCDISTANCEEXPRESSION(10.,$,$,$,$);#22=IFCDISTANCEEXPRESSION(5.,$,$,$,$);",
    // Swept solids along trimmed circles, polylines and indexed curves.
    "#1=IFCSWEPTDISKSOLID(#2,0.5,0.2,0.,6.28);"
    "#2=IFCTRIMMEDCURVE(#3,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(270.)),.T.,.PARAMETER.);"
    "#3=IFCCIRCLE(#4,10.);#4=IFCAXIS2PLACEMENT3D(#5,$,$);#5=IFCCARTESIANPOINT((0.,0.,0.));"
    "#6=IFCFIXEDREFERENCESWEPTAREASOLID(#7,#4,#2,10.,200.,#8);#7=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,0.5);"
    "#8=IFCDIRECTION((0.,0.,1.));#9=IFCSURFACECURVESWEPTAREASOLID(#7,#4,#11,0.,1.,#10);#10=IFCPLANE(#4);"
    "#11=IFCPOLYLINE((#5,#12,#13));#12=IFCCARTESIANPOINT((10.,0.,0.));#13=IFCCARTESIANPOINT((10.,10.,0.));"
    "#14=IFCSWEPTDISKSOLID(#15,0.3,$,$,$);#15=IFCINDEXEDPOLYCURVE(#16,(IFCLINEINDEX((1,2)),IFCARCINDEX((2,3,4))),.F.);"
    "#16=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(5.,0.,0.),(7.,2.,0.),(5.,4.,0.)),$);"
    "#17=IFCFIXEDREFERENCESWEPTAREASOLID(#7,#4,#15,$,$,#8);",
    // A B-spline curve edge and a rational surface in a planar-bounded advanced face.
    "#1=IFCADVANCEDBREP(#2);#2=IFCCLOSEDSHELL((#3,#4));#3=IFCADVANCEDFACE((#5),#6,.T.);"
    "#4=IFCADVANCEDFACE((#5),#7,.F.);#5=IFCFACEOUTERBOUND(#8,.T.);#6=IFCPLANE(#9);"
    "#7=IFCRATIONALBSPLINESURFACEWITHKNOTS(1,1,((#20,#21),(#22,#23)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,2),"
    "(0.,1.),(0.,1.),.UNSPECIFIED.,((1.,1.),(1.,2.)));#8=IFCEDGELOOP((#10,#11));"
    "#9=IFCAXIS2PLACEMENT3D(#20,$,$);#10=IFCORIENTEDEDGE(*,*,#12,.T.);#11=IFCORIENTEDEDGE(*,*,#13,.F.);"
    "#12=IFCEDGECURVE(#14,#15,#16,.T.);#13=IFCEDGECURVE(#14,#15,#17,.T.);#14=IFCVERTEXPOINT(#20);"
    "#15=IFCVERTEXPOINT(#23);#16=IFCBSPLINECURVEWITHKNOTS(3,(#20,#21,#24,#23),.UNSPECIFIED.,.F.,.F.,(4,4),"
    "(0.,1.),.UNSPECIFIED.);#17=IFCRATIONALBSPLINECURVEWITHKNOTS(2,(#20,#22,#23),.UNSPECIFIED.,.F.,.F.,(3,3),"
    "(0.,1.),.UNSPECIFIED.,(1.,0.5,1.));#20=IFCCARTESIANPOINT((0.,0.,0.));#21=IFCCARTESIANPOINT((1.,0.,0.));"
    "#22=IFCCARTESIANPOINT((0.,1.,0.));#23=IFCCARTESIANPOINT((1.,1.,0.));#24=IFCCARTESIANPOINT((1.,0.5,0.));",
};

// Forward-only reader over the input. It is passed by reference through fill and the mutators so
// that they all advance the same position; a copy would hand out the same bytes twice.
class Bytes {
public:
    // Keeps the pointer without copying, so the input must outlive the reader.
    Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    // Past the end this returns 0 for ever instead of failing, so callers need no length checks.
    // Every mutator treats a low pick as "keep the original", which leaves the rest of the
    // skeleton intact on short input.
    std::uint8_t next() { return i_ < n_ ? d_[i_++] : 0; }
    double raw_double() {
        std::uint64_t bits = 0;
        // The first byte becomes the most significant, so it sets the sign and the upper exponent
        // bits whatever the byte order of the machine. With one byte 0x40 left, zeros fill the
        // rest and the value is 2.0.
        for (int k = 0; k < 8; ++k) bits = bits << 8 | next();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t i_ = 0;
};

// A real in file syntax: always with a decimal point, exponent as E.
std::string real_text(double v) {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and r.ec needs no test.
    char buf[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double, in fixed or exponent form, whichever is shorter. A NaN or infinity would come out as
    // a word, so callers pass finite values only.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    // Without an exponent e is npos, and substr(0, npos) takes the whole string as the mantissa.
    std::string mant = s.substr(0, e), exp = e == std::string::npos ? "" : s.substr(e + 1);
    // A whole number comes out of to_chars without a point and would read as an integer, changing
    // the type of the attribute as well as its value.
    if (mant.find('.') == std::string::npos) mant += '.';
    // 100.0 gives "100" and so "100.", while 1e9 gives "1e+09" and so "1.E+09".
    return exp.empty() ? mant : mant + "E" + exp;
}

// Replaces a real token or keeps it, taking one byte from the input for the choice and up to eight
// more for the value. Picks below 160 keep the original, so about five numbers in eight stay as
// written and the record remains close to a meaningful shape.
std::string mutated_real(Bytes& in, std::string_view original) {
    const std::uint8_t pick = in.next();
    if (pick < 160) return std::string(original);
    static constexpr double kValues[] = {0.0,           -0.0,   1.0,   -1.0,   0.5,   2.0,    1e-9,
                                         1e-300,        5e-324, 1e9,   1e30,   1e300, -1e300, 3.14159265358979,
                                         6.28318530718, 1e-5,   100.0, -100.0, 1e15,  4.0,    360.0,
                                         -2.5};
    // k runs from 0 to 95, and the tests below split that range in order, so each bound counts
    // from 160 and not from the previous case.
    const std::uint8_t k = pick - 160;
    // The 22 table entries take picks 160 to 181. Adding entries eats into the overflow case
    // below, which would vanish at 40.
    if (k < std::size(kValues)) return real_text(kValues[k]);
    if (k < 40) return "1.E400";  // overflows to infinity when read
    // One signed byte in eighths gives -16 to 15.875: byte 0xF4 is -12 and becomes "-1.5". Such
    // moderate values often coincide.
    if (k < 60) return real_text(static_cast<double>(static_cast<std::int8_t>(in.next())) / 8.0);
    const double v = in.raw_double();
    // Raw bits can form a NaN or an infinity, which have no spelling as a real in the file, so
    // they become zero.
    return std::isfinite(v) ? real_text(v) : "0.";
}

// Counterpart of mutated_real for tokens without a point: degrees, knot multiplicities and list
// indices. No result contains a point, so the attribute still reads as an integer.
std::string mutated_integer(Bytes& in, std::string_view original) {
    const std::uint8_t pick = in.next();
    if (pick < 160) return std::string(original);
    // Kept as text because one entry is beyond even an unsigned 64-bit integer. Others sit at the
    // edges of narrower types: 4294967297 is 2^32 + 1 and would turn into a harmless-looking 1 if
    // cut to 32 bits.
    static constexpr std::string_view kValues[] = {"0",
                                                   "1",
                                                   "2",
                                                   "3",
                                                   "4",
                                                   "5",
                                                   "-1",
                                                   "-2",
                                                   "7",
                                                   "10",
                                                   "25",
                                                   "1000000",
                                                   "2147483647",
                                                   "4294967297",
                                                   "9223372036854775807",
                                                   "99999999999999999999",
                                                   "-2147483648"};
    const std::uint8_t k = pick - 160;
    if (k < std::size(kValues)) return std::string(kValues[k]);
    // Picks from 177 up read a second byte and give 0 to 39, small enough to be a plausible count
    // or index yet often wrong for the list it refers to.
    return std::to_string(in.next() % 40);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies the skeleton while sending each free number through a mutator. Tokens are classified by
// looking at the skeleton, never at the output, so an earlier replacement cannot change how a
// later token is read.
std::string fill(std::string_view skeleton, Bytes& in) {
    std::string out;
    out.reserve(skeleton.size() * 2);
    bool quoted = false;
    for (std::size_t i = 0; i < skeleton.size();) {
        const char c = skeleton[i];
        // Digits within quotes, as in 'Curve3D', are text and must survive. The closing quote
        // clears the flag first and is then copied below as an ordinary character.
        if (c == '\'') quoted = !quoted;
        // A minus sign starts a number only when a digit follows. A point never starts one, so
        // enumerations such as .T. pass through unchanged.
        if (quoted || !(is_digit(c) || (c == '-' && i + 1 < skeleton.size() && is_digit(skeleton[i + 1])))) {
            out += c;
            ++i;
            continue;
        }
        const bool ref = i > 0 && skeleton[i - 1] == '#';
        const bool in_name = i > 0 && ((skeleton[i - 1] >= 'A' && skeleton[i - 1] <= 'Z') || skeleton[i - 1] == '_');
        std::size_t j = i + 1;
        bool real = false;
        // A sign is accepted only straight after E, so an exponent stays within one token and any
        // other minus ends it.
        while (j < skeleton.size() && (is_digit(skeleton[j]) || skeleton[j] == '.' || skeleton[j] == 'E' ||
                                       ((skeleton[j] == '-' || skeleton[j] == '+') && skeleton[j - 1] == 'E'))) {
            // The point alone decides the kind: "2." is a real, "2" an integer.
            real = real || skeleton[j] == '.';
            ++j;
        }
        const std::string_view token = skeleton.substr(i, j - i);
        // Moves past the token before the branches, so the early continue below still makes
        // progress and skeleton[i] is the character after the token.
        i = j;
        if (in_name) {
            out += token;  // part of a type name such as IFCALIGNMENT2DHORIZONTAL
        } else if (ref) {
            // The id a record defines keeps its number; a link mostly stays, sometimes it points
            // at another record (cycles, wrong types) or at none.
            if (i < skeleton.size() && skeleton[i] == '=') {
                // Definitions use up no input byte. Changing their ids could produce duplicates or
                // move a record out of the range the driver visits.
                out += token;
                continue;
            }
            // Picks below 224 keep the link, seven in eight, because one broken link can make a
            // whole item unreadable.
            const std::uint8_t pick = in.next();
            // Only pick 224 gives 999, an id no skeleton defines. The other 31 give 1 to 80, which
            // covers the highest id in use, 76, and also hits gaps. If the input ends here, the
            // link goes to #1, often closing a cycle.
            out += pick < 224 ? std::string(token) : std::to_string(pick % 32 == 0 ? 999 : 1 + in.next() % 80);
        } else {
            out += real ? mutated_real(in, token) : mutated_integer(in, token);
        }
    }
    return out;
}

}  // namespace

// Builds one text per input and meshes it. The same bytes always give the same text, so a failing
// input can be replayed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte is read unconditionally below, and size - 1 would wrap round to a huge length
    // for empty input.
    if (size < 1) return 0;
    Bytes in(data + 1, size - 1);
    // Byte 10 selects skeleton 1 while there are nine. Skeletons added at the end keep bytes 0 to
    // 8 pointing at the same ones, but larger bytes in saved inputs are remapped.
    std::string text = fill(kSkeletons[data[0] % kSkeletons.size()], in);
    // Records one per line, as files have them.
    std::string lines;
    // Splitting at every semicolon is enough because no quoted string in the skeletons contains
    // one.
    for (char c : text) {
        lines += c;
        if (c == ';') lines += '\n';
    }
    using brisel::core::IfcType;
    // A type missing from this list is meshed only as part of another item. Surfaces are listed on
    // their own, so #5 of the first skeleton is meshed both within its B-rep and alone. The driver
    // silently drops text above 65536 bytes, which limits how long a skeleton may grow.
    brisel::geometry::fuzz::run_items(
        reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size(),
        {IfcType::IfcAdvancedBrep, IfcType::IfcBSplineSurfaceWithKnots, IfcType::IfcRationalBSplineSurfaceWithKnots,
         IfcType::IfcAlignment, IfcType::IfcSectionedSolidHorizontal, IfcType::IfcSweptDiskSolid,
         IfcType::IfcFixedReferenceSweptAreaSolid, IfcType::IfcSurfaceCurveSweptAreaSolid});
    return 0;
}
