#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    return launcher::run(std::vector<std::string>(argv, argv + argc));
}
