// The program's entry point on Windows; everything else is the core's.
#include "platform/win32/win32_backend.h"

#include "app/app.h"
#include "platform/win32/options.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
    const int answered = win32::answerOptions();
    if (answered >= 0) return answered;
    return appMain();
}
