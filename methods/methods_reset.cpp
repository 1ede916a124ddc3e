#include "methods/methods.h"
#include "methods/mom.h"
#include "methods/tgroup.h"

namespace {
// The reset of every method module that keeps state between statements.
constexpr void (*method_resets[])() = {mom_reset, tgroup_reset};
}  // namespace

void methods_reset() {
    for (auto reset : method_resets) reset();
}
