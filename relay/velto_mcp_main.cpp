// The assistant relay program: arguments are ignored.
#include "velto_relay/relay_loop.hpp"

int main() { return velto_relay::run_relay(); }
