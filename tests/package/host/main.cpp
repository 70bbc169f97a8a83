// A host program outside the Tabulon tree, built against the installed package.
#include <tabulon/data/variant.h>
#include <tabulon/util/datetime.h>

#include <iostream>

int main() {
  const tabulon::TDateTime d = tabulon::EncodeDateTime({2024, 3, 5});
  const tabulon::Variant v(d);
  if (!v.IsDateTime() || v.ToDouble() != 45356.0) {
    std::cerr << "unexpected serial " << v.ToDouble() << "\n";
    return 1;
  }
  std::cout << "host ok\n";
  return 0;
}
