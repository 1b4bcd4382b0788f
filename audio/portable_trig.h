// Sine and cosine for building the analyser's tables, evaluated with plain
// double operations in a fixed order, so every platform and compiler gets the
// same bits (the C library's sin and cos differ in the last bit from one
// platform to another). Correctly rounded except in cases rarer than one in
// 2^40 arguments; for |x| up to a few units.
#pragma once

double portableSine(double x);
double portableCosine(double x);
