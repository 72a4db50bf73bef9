/*
 * Maps each ScopeError alternative to the text the page sees, by visiting the variant with an
 * overload set of lambdas. std::visit requires a handler for every alternative, so adding a kind
 * to ScopeError without a lambda here fails to compile.
 */
#include "capabilities/shell/scope_error.hpp"

namespace qb {
namespace {

// Merges the lambdas into one visitor whose operator() overloads cover every alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas it is given.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string scope_error_text(const ScopeError& error) {
  using namespace scope_error;
  return std::visit(
      Overloaded{
          [](const SidecarFlagMismatch&) {
            // Wrapped in std::string so that every lambda returns the same type, which std::visit
            // needs.
            return std::string("The scoped command was called with the improper sidecar flag set");
          },
          [](const SidecarPathFailed& e) {
            return "The scoped sidecar command was validated, but failed to create the path to the command: " + e.text;
          },
          [](const ProgramNotInScope& e) { return "Scoped command " + e.name + " not found"; },
          [](const ArgumentMissing& e) {
            // The position is the zero-based index into the rule's list of allowed arguments.
            return "Scoped command argument at position " + std::to_string(e.position) +
                   " must match regex validation " + e.pattern + " but it was not found";
          },
          [](const ArgumentRejected& e) {
            return "Scoped command argument at position " + std::to_string(e.position) +
                   " was found, but failed regex validation " + e.pattern;
          },
          [](const ArgumentsMalformed& e) {
            return "Scoped command " + e.name + " received arguments in an unexpected format";
          },
          [](const ScopeIoFailure& e) { return "Scoped shell IO error: " + e.description; },
          [](const OpenNotEnabled&) {
            return std::string(
                "Opening paths and URLs is not enabled in the shell scope (the shell configuration's \"open\" "
                "setting is false or absent)");
          },
      },
      error);
}

}  // namespace qb
