/*
 * Process entry point; hands the arguments on and returns run's status.
 */
#include "app.h"

int main(int argc, char** argv) { return pinwhirl::run(argc, argv); }
