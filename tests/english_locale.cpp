// Linked into the test programs that read the programs' English texts: they start in an English
// locale, whatever the session that runs them speaks, and so do the programs they start (a
// test that runs one under another locale names it in the child's environment).
#include <cstdlib>
#include <initializer_list>

namespace {

[[maybe_unused]] const bool English = [] {
  setenv("LANG", "C.UTF-8", 1);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
    unsetenv(name);
  return true;
}();

} // namespace
