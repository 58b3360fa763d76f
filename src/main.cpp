#include "app/run.hpp"

int main(int argc, char** argv) { return hm::run(argc, argv); }
