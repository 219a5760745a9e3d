#include "main/export_run.h"

// Arguments are not read: the run is the same whatever is passed.
int main() { return qmr::RunAndReport(); }
