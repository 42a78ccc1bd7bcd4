// The companions' end for an exception nobody catches (none is thrown on
// purpose; the standard library may): abort at once. The runtime's own
// handler prints the exception's type first and so pulls its whole name
// demangler into every companion, which travels in every package.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
