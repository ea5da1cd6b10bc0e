#pragma once
// How a boolean that fails or is skipped says so without failing its element: the driver returns
// a usable mesh and appends a record to a list that its caller owns.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::geometry::csg {

enum class CsgOpKind : std::uint8_t { Difference = 0, Union = 1, Intersection = 2, Other = 3 };

struct BooleanDiagnosticReason {
    enum class Kind : std::uint8_t {
        OperandTooLarge = 0,
        EmptyOperand,
        DegenerateOperand,
        NoBoundsOverlap,
        KernelOutputInvalid,
        SolidSolidDifferenceSkipped,
        PolygonalBoundedHalfSpaceFallback,
        CutterUnionUnavailable,
        UnknownBooleanOperator,
        ManifoldOutputDegenerate,
        KernelError,
        DifferenceEmptiedHost,
    };
    static constexpr int kCount = 12;

    // Which operand a refusal (DegenerateOperand, EmptyOperand) is about: the first is the host of
    // a difference, the second its cutter.
    enum class Operand : std::uint8_t { Unknown = 0, First, Second };
    // What is wrong with the refused operand.
    enum class Fault : std::uint8_t { Unknown = 0, OpenEdges, Empty };

    Kind kind = Kind::EmptyOperand;
    std::uint64_t host_triangles = 0;    // OperandTooLarge
    std::uint64_t cutter_triangles = 0;  // OperandTooLarge
    std::string text;                    // UnknownBooleanOperator: the operator; KernelError: a message
    Operand operand = Operand::Unknown;
    Fault fault = Fault::Unknown;
    std::uint64_t open_edges = 0;  // Fault::OpenEdges: edges of the operand that no other face meets
    // A second operand among several (one host, many cutters): its place in the caller's list.
    std::optional<std::uint32_t> operand_index;

    static BooleanDiagnosticReason operand_too_large(std::uint64_t host, std::uint64_t cutter);
    // DegenerateOperand: the operand is open along `open_edges` edges.
    static BooleanDiagnosticReason open_operand(Operand which, std::uint64_t open_edges);
    // EmptyOperand: the operand holds no triangle.
    static BooleanDiagnosticReason empty_operand(Operand which);
    static BooleanDiagnosticReason unknown_operator(std::string op);
    static BooleanDiagnosticReason kernel_error(std::string message);
    static BooleanDiagnosticReason of(Kind k);  // a reason without payload

    int index() const { return static_cast<int>(kind); }
    std::string_view name() const { return reason_name(kind); }
    static std::string_view reason_name(Kind k);
};

struct CsgFailure {
    BooleanDiagnosticReason reason;
    CsgOpKind op_kind = CsgOpKind::Difference;
    // The boolean item (or opening) whose step failed, for reports; 0 when the recorder did not say.
    std::uint32_t item = 0;
};

// Append-only, used by one thread at a time; re-entering while held exclusively is a broken
// invariant and stops the program.
class CsgFailureList {
public:
    void append(CsgFailure f);
    std::size_t size() const;
    // Shared access to the records for the duration of the call.
    void read(const std::function<void(const std::vector<CsgFailure>&)>& fn) const;
    // Lets fn complete the records from position `start` on (a caller naming the operand it passed).
    void amend_since(std::size_t start, const std::function<void(CsgFailure&)>& fn);
    // Moves every record out, in order, leaving the list empty.
    std::vector<CsgFailure> take_all();

private:
    std::vector<CsgFailure> records_;
    mutable int readers_ = 0;
    bool writing_ = false;
};

struct CsgContext {
    CsgFailureList failures;
    double epsilon = 1e-6;  // side tolerance of the plane clip
};

void record_csg_failure(CsgFailureList& list, BooleanDiagnosticReason reason, CsgOpKind op_kind);
// Whether a record at a position >= min(start, length) has the reason OperandTooLarge.
bool operand_too_large_since(const CsgFailureList& list, std::size_t start);

}  // namespace brisel::geometry::csg
