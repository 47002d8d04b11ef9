#include "main/main.hpp"

namespace yot::main {
int main(int, char**, char**) { return 0; }
}
