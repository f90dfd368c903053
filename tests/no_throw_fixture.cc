// A program that throws, as shipped code must not: no_throw_check must find
// the exception runtime in it.
#include <stdexcept>

int main(int argc, char**) {
  if (argc > 5) throw std::runtime_error("too many");
  return 0;
}
