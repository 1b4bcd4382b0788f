// The video-device half of the scripted fake port: scripted cameras in the
// video-input category, one graph of capture chains, and each grabber's
// latest frame.
//
// Every object the core is handed lives in a registry until the process
// ends, named in the log after its camera ("moniker0", "device1",
// "grabber0", ...). Using an object that is null or already released,
// releasing one twice, or building a chain from anything but a bound device
// on a live graph counts as a video fault and is logged as "FAULT ...".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bitmap_info.h"

namespace fake {

// A bottom-up, uncompressed 24-bit header whose image size is what its rows need.
BitmapInfoHeader rgb24Format(int32_t width, int32_t height);

struct Camera {
    std::string name = "Camera";  // UTF-8, whole
    bool nameUnreadable = false;
    bool bindFails = false;
    bool formatUnreadable = false;
    BitmapInfoHeader format = rgb24Format(320, 240);  // what the grabber connects with
    // Parts of the chain the platform fails to make.
    bool noBuilder = false;
    bool noGrabberFilter = false;
    bool noGrabber = false;
};

// --- Script, set before the run (resetVideoDevices: no camera, everything works).

int addCamera(Camera camera);  // its index, in enumeration order
void failDeviceEnumerator();
void setNoVideoCategory();  // the category enumerator is null
void failGraphCreation();
void failMediaControl();
// The frame the camera's grabber holds from now on (what the streaming
// thread would leave there), numbered after the one before, even when its
// bytes are the same; safe from any thread.
void setLatestFrame(int camera, std::vector<uint8_t> frame);

// --- What happened.

bool graphRunning();
int liveVideoObjects();
std::vector<std::string> liveVideoObjectNames();
int videoInitializeBalance();  // videoInitialize minus videoUninitialize calls
bool bufferingOn(int camera);
int videoFaults();
std::string lastVideoFault();

}  // namespace fake
