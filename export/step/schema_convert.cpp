/*
 * Rewrites single STEP records for another schema version by editing their text, without looking
 * up the records they refer to. Both schema names are first reduced to a known version; if these
 * differ, the record is cut into prefix, type and attributes. The type goes through one or two
 * rename tables, after which alignment parts are replaced by proxies or, for IFC2X3, long
 * attribute lists are cut. The instance id in the prefix is kept, so references from other records
 * still resolve. A record that does not have the expected form comes back unchanged.
 */
#include "export/step/schema_convert.h"

#include <array>
#include <utility>

#include "core/util/unicode_upper.h"

namespace brisel::exporter {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Used when going down from IFC4X3 or IFC5, both to reach IFC4 and as the first of two steps to
// IFC2X3. Names are upper case and must match in full; a type without a row keeps its name.
constexpr std::array kIfc4Rows = {
    Row{"IFCBRIDGE", "IFCBUILDING"},
    Row{"IFCFACILITY", "IFCBUILDING"},
    Row{"IFCMARINEFACILITY", "IFCBUILDING"},
    Row{"IFCRAILWAY", "IFCBUILDING"},
    Row{"IFCROAD", "IFCBUILDING"},
    Row{"IFCBRIDGEPART", "IFCBUILDINGSTOREY"},
    Row{"IFCFACILITYPART", "IFCBUILDINGSTOREY"},
    Row{"IFCFACILITYPARTCOMMON", "IFCBUILDINGSTOREY"},
    Row{"IFCMARINEPART", "IFCBUILDINGSTOREY"},
    Row{"IFCRAILWAYPART", "IFCBUILDINGSTOREY"},
    Row{"IFCROADPART", "IFCBUILDINGSTOREY"},
    Row{"IFCBUILTELEMENT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCCOURSE", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCEARTHWORKSCUT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCEARTHWORKSELEMENT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCEARTHWORKSFILL", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCKERB", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCMOORINGDEVICE", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCNAVIGATIONELEMENT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCRAIL", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCREINFORCEDSOIL", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCSIGN", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCSIGNAL", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCTRACKELEMENT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCALIGNMENT", "IFCPROXY"},
    Row{"IFCLINEARELEMENT", "IFCPROXY"},
    Row{"IFCLINEARPOSITIONINGELEMENT", "IFCPROXY"},
    Row{"IFCPOSITIONINGELEMENT", "IFCPROXY"},
    Row{"IFCREFERENT", "IFCPROXY"},
    Row{"IFCPAVEMENT", "IFCSLAB"},
    Row{"IFCCAISSONFOUNDATION", "IFCFOOTING"},
    Row{"IFCDISTRIBUTIONBOARD", "IFCELECTRICDISTRIBUTIONBOARD"},
    Row{"IFCCONVEYORSEGMENT", "IFCFLOWSEGMENT"},
    Row{"IFCLIQUIDTERMINAL", "IFCFLOWTERMINAL"},
    Row{"IFCELECTRICFLOWTREATMENTDEVICE", "IFCFLOWTREATMENTDEVICE"},
    Row{"IFCMOBILETELECOMMUNICATIONSAPPLIANCE", "IFCCOMMUNICATIONSAPPLIANCE"},
};

// Applied to IFC4 names, so a newer source must pass through kIfc4Rows first.
// IFCDISTRIBUTIONBOARD, for instance, becomes IFCELECTRICDISTRIBUTIONBOARD there and
// IFCELECTRICDISTRIBUTIONPOINT here.
constexpr std::array kIfc2x3Rows = {
    Row{"IFCBRIDGE", "IFCBUILDING"},
    Row{"IFCFACILITY", "IFCBUILDING"},
    Row{"IFCMARINEFACILITY", "IFCBUILDING"},
    Row{"IFCRAILWAY", "IFCBUILDING"},
    Row{"IFCROAD", "IFCBUILDING"},
    Row{"IFCBRIDGEPART", "IFCBUILDINGSTOREY"},
    Row{"IFCFACILITYPART", "IFCBUILDINGSTOREY"},
    Row{"IFCFACILITYPARTCOMMON", "IFCBUILDINGSTOREY"},
    Row{"IFCMARINEPART", "IFCBUILDINGSTOREY"},
    Row{"IFCRAILWAYPART", "IFCBUILDINGSTOREY"},
    Row{"IFCROADPART", "IFCBUILDINGSTOREY"},
    Row{"IFCBEARING", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCBUILTELEMENT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCCHIMNEY", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCCIVILELEMENT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCCOURSE", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCGEOGRAPHICELEMENT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCKERB", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCSHADINGDEVICE", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCPAVEMENT", "IFCSLAB"},
    Row{"IFCDEEPFOUNDATION", "IFCFOOTING"},
    Row{"IFCBURNERTYPE", "IFCGASTERMINALTYPE"},
    Row{"IFCELECTRICDISTRIBUTIONBOARD", "IFCELECTRICDISTRIBUTIONPOINT"},
};

// Used from IFC2X3 upwards. It does not undo the table above: an IFCCHIMNEY that became a proxy
// stays a proxy on the way back.
constexpr std::array kUpgradeRows = {
    Row{"IFCGASTERMINALTYPE", "IFCBURNERTYPE"},
    Row{"IFCEQUIPMENTELEMENT", "IFCBUILDINGELEMENTPROXY"},
    Row{"IFCELECTRICDISTRIBUTIONPOINT", "IFCELECTRICDISTRIBUTIONBOARD"},
};

struct CountRow {
    std::string_view name;
    std::size_t count;
};

// Keyed by the name after renaming, so a former IFCCHIMNEY is looked up as IFCBUILDINGELEMENTPROXY
// and cut to 9. Types without a row keep their full attribute list.
constexpr std::array kCountRows = {
    CountRow{"IFCBEAM", 8},
    CountRow{"IFCCOLUMN", 8},
    CountRow{"IFCCURTAINWALL", 8},
    CountRow{"IFCDISTRIBUTIONCHAMBERELEMENT", 8},
    CountRow{"IFCDISTRIBUTIONCONTROLELEMENT", 8},
    CountRow{"IFCDISTRIBUTIONELEMENT", 8},
    CountRow{"IFCDISTRIBUTIONFLOWELEMENT", 8},
    CountRow{"IFCENERGYCONVERSIONDEVICE", 8},
    CountRow{"IFCFLOWCONTROLLER", 8},
    CountRow{"IFCFLOWFITTING", 8},
    CountRow{"IFCFLOWMOVINGDEVICE", 8},
    CountRow{"IFCFLOWSEGMENT", 8},
    CountRow{"IFCFLOWSTORAGEDEVICE", 8},
    CountRow{"IFCFLOWTERMINAL", 8},
    CountRow{"IFCFLOWTREATMENTDEVICE", 8},
    CountRow{"IFCFURNISHINGELEMENT", 8},
    CountRow{"IFCMEMBER", 8},
    CountRow{"IFCOPENINGELEMENT", 8},
    CountRow{"IFCPLATE", 8},
    CountRow{"IFCWALL", 8},
    CountRow{"IFCBUILDINGELEMENTPROXY", 9},
    CountRow{"IFCCOVERING", 9},
    CountRow{"IFCFOOTING", 9},
    CountRow{"IFCRAILING", 9},
    CountRow{"IFCRAMP", 9},
    CountRow{"IFCROOF", 9},
    CountRow{"IFCSTAIR", 9},
    CountRow{"IFCDOOR", 10},
    CountRow{"IFCWINDOW", 10},
    CountRow{"IFCPILE", 11},
};

// These names have no row in the rename tables, so they still carry their source name when
// compared. IFCALIGNMENT itself is handled by renaming.
constexpr std::array<std::string_view, 4> kAlignmentNames = {"IFCALIGNMENTCANT", "IFCALIGNMENTSEGMENT",
                                                             "IFCALIGNMENTVERTICAL", "IFCALIGNMENTHORIZONTAL"};

// The returned view points at a string literal in the table, so it never dangles. An empty result
// means the name needs no change.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Row, N>& rows, std::string_view name) {
    for (const auto& r : rows)
        if (r.first == name) return r.second;
    return std::nullopt;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and is
// not read past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

// Shared walker: calls `emit` for each completed attribute; stops when it returns false.
template <typename Emit>
void walk_attributes(std::string_view text, Emit&& emit) {
    // Commas split only at depth zero, which keeps a nested list such as (#1,#2) in one piece. The
    // count is signed: a stray closing bracket takes it below zero, and splitting stops until the
    // brackets balance again.
    std::int64_t depth = 0;
    bool in_string = false;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            current.push_back(c);
            if (c == '\'') {
                // A doubled quote is an escaped quote and does not end the string. Both characters
                // are copied, so 'it''s, ok' stays one attribute with its text unchanged.
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    current.push_back('\'');
                    ++i;
                } else {
                    in_string = false;
                }
            }
            continue;
        }
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (c == '\'') in_string = true;
        else if (c == ',' && depth == 0) {
            if (!emit(std::move(current))) return;
            // The string was handed over by move and may hold anything now, so it is cleared
            // before it is used again.
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    // The last attribute has no comma after it and is emitted here, even if empty: "a," gives "a"
    // and "", and empty text gives one empty attribute.
    emit(std::move(current));
}

}  // namespace

// IFC4X3 must be tested before IFC4, since a name such as IFC4X3_ADD2 starts with both. Unknown
// names count as IFC4, and a name starting with IFCX counts as IFC5.
std::string normalize_schema_name(std::string_view schema) {
    const std::string up = core::unicode_upper(schema);
    if (up.size() >= 6) {
        if (starts_with(up, "IFC2X3")) return "IFC2X3";
        if (starts_with(up, "IFC4X3")) return "IFC4X3";
    }
    if (up.size() >= 4) {
        if (starts_with(up, "IFC4")) return "IFC4";
        if (starts_with(up, "IFC5") || starts_with(up, "IFCX")) return "IFC5";
    }
    return "IFC4";
}

std::optional<std::string_view> ifc4_type_name(std::string_view t) { return lookup(kIfc4Rows, t); }
std::optional<std::string_view> ifc2x3_type_name(std::string_view t) { return lookup(kIfc2x3Rows, t); }
std::optional<std::string_view> upgrade_ifc2x3_type_name(std::string_view t) { return lookup(kUpgradeRows, t); }
std::optional<std::size_t> ifc2x3_attribute_count(std::string_view t) {
    for (const auto& r : kCountRows)
        if (r.name == t) return r.count;
    return std::nullopt;
}

std::vector<std::string> split_step_attributes(std::string_view text) {
    std::vector<std::string> out;
    walk_attributes(text, [&](std::string&& a) {
        out.push_back(std::move(a));
        return true;
    });
    return out;
}

std::string truncate_attributes(std::string_view text, std::size_t n) {
    // Blank text holds no attributes, though the walker would report one, so it goes back as it
    // came.
    if (trim(text).empty()) return std::string(text);
    std::vector<std::string> kept;
    walk_attributes(text, [&](std::string&& a) {
        if (kept.size() < n) kept.push_back(std::move(a));
        // Returning false once n are kept ends the scan early. With n = 2, "a,(b,c),d" gives
        // "a,(b,c)"; with n = 0 the result is empty.
        return kept.size() < n;
    });
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out.push_back(',');
        out += kept[i];
    }
    return out;
}

std::string new_global_id(std::uint32_t id) {
    static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
    // Adding in 64 bits keeps the largest id from wrapping, so different ids give different
    // results. The offset is 16 times 64 to the fourth, which puts G in the fifth place from the
    // right: id 1 gives seventeen zeros and then G0001.
    std::uint64_t v = std::uint64_t{id} + 0x10000000ULL;
    std::string out(22, '0');
    // Digits are filled from the right, and the places not reached keep their zero.
    for (std::size_t pos = 22; pos-- > 0 && v != 0;) {
        out[pos] = kAlphabet[v % 64];
        v /= 64;
    }
    return out;
}

std::string convert_entity_schema(std::string_view record, std::string_view source_schema,
                                  std::string_view target_schema, std::uint32_t id) {
    const std::string s = normalize_schema_name(source_schema);
    const std::string t = normalize_schema_name(target_schema);
    // The reduced names are compared, so IFC4X3_ADD2 to IFC4X3 is no conversion and the record
    // keeps its exact text.
    if (s == t) return std::string(record);

    std::string_view line = record;
    while (!line.empty() && is_ws(line.back())) line.remove_suffix(1);
    // The semicolon comes off here because each rebuilt record gets a new one at the end.
    if (!line.empty() && line.back() == ';') line.remove_suffix(1);

    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::string(record);
    const std::string_view prefix = line.substr(0, eq + 1);
    const std::string_view rest = line.substr(eq + 1);
    // The first opening and last closing bracket enclose the whole attribute list, nested lists
    // included. In a complex instance such as #1=(A()B()) the type in front is empty, matches no
    // table, and the inner text passes through.
    const auto open = rest.find('(');
    const auto close = rest.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::string(record);

    // The tables hold upper-case names. A converted record therefore shows its type in upper case
    // even when it is not renamed.
    const std::string type = core::unicode_upper(trim(rest.substr(0, open)));
    std::string_view attrs = rest.substr(open + 1, close - open - 1);

    std::string new_type = type;
    auto apply = [&](std::optional<std::string_view> r) {
        if (r) new_type = std::string(*r);
    };
    const bool later = t == "IFC4" || t == "IFC4X3" || t == "IFC5";
    if (s == "IFC4" && t == "IFC2X3") {
        apply(ifc2x3_type_name(type));
    } else if ((s == "IFC4X3" || s == "IFC5") && t == "IFC4") {
        apply(ifc4_type_name(type));
    } else if ((s == "IFC4X3" || s == "IFC5") && t == "IFC2X3") {
        apply(ifc4_type_name(type));
        // The second lookup takes the result of the first, because its table knows IFC4 names.
        apply(ifc2x3_type_name(new_type));
    } else if (s == "IFC2X3" && later) {
        apply(upgrade_ifc2x3_type_name(type));
    }

    std::string out(prefix);
    if (t == "IFC4" || t == "IFC2X3") {
        for (auto a : kAlignmentNames) {
            if (new_type == a) {
                // The original attributes are dropped and the old type name is kept as the third
                // value. The GlobalId is derived from the instance id.
                out += "IFCPROXY('" + new_global_id(id) + "',$,'" + type + "',$,$,$,$,.NOTDEFINED.,$);";
                return out;
            }
        }
    }
    // Declared outside the block because attrs becomes a view into it and is read further down.
    std::string truncated;
    if (t == "IFC2X3") {
        if (auto n = ifc2x3_attribute_count(new_type)) {
            truncated = truncate_attributes(attrs, *n);
            attrs = truncated;
        }
    }
    out += new_type;
    out.push_back('(');
    out += attrs;
    out += ");";
    return out;
}

}  // namespace brisel::exporter
