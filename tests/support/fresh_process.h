// The program's state as it is before the entry point, over a fake port
// back to its defaults: each unit test and each fuzz input starts from here.
#pragma once

void freshProcess();
