// The launcher's entry point. It takes no command-line arguments and ignores any it gets.
#include "launcher.h"

int main() {
    return launcher_main();
}
