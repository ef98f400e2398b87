// What a program ended by an exception nobody caught says on stderr before it aborts. The C++
// runtime's own handler says the same with the exception's type demangled, and its demangler
// is a sixth of a program that carries the runtime in itself; the type's linker name does.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace {

void Say(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

}  // namespace

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  Say("terminate called");
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    Say(" after throwing an instance of '");
    Say(type->name());
    Say("'\n");
    try {
      throw;
    } catch (const std::exception& e) {
      Say("  what():  ");
      Say(e.what());
      Say("\n");
    } catch (...) {
    }
  } else {
    Say(" without an active exception\n");
  }
  std::abort();
}

}  // namespace __gnu_cxx
