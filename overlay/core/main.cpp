#include "startup/start_up.h"

int main() { return qlm_overlay::app_main(); }
