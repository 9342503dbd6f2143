// The program's four windows, created in this order and kept until the end:
// the main window, the settings dialog, the About window, the heard window.
#pragma once

#include "app/paalomake.h"
#include "settings/asetukset.h"
#include "windows/apoutti.h"
#include "windows/kuullut.h"

class FolderLock;

struct Program {
    Program();

    TPaaformi Paaformi;
    TSettings Settings;
    TAbout About;
    THeard Heard;
};

// The start folder is this program's alone: false, the refusal said on
// standard error and in an error box, when another station program runs there.
bool takeStartFolder(FolderLock &lock);
