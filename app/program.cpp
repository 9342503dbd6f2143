/*
 * Gives the main window pointers to its three sibling windows, and reports a start folder that
 * cannot be taken.
 */
#include "app/program.h"

#include <cstdio>

#include "platform/folderlock.h"
#include "platform/messages.h"

Program::Program()
{
    Paaformi.setForms(&Settings, &About, &Heard);
}

bool takeStartFolder(FolderLock &lock)
{
    if (lock.take())
        return true;
    std::fprintf(stderr, "kelvara: %s\n", lock.refusal().toLocal8Bit().constData());
    std::fflush(stderr);
    showErrorBox(lock.refusal());
    return false;
}
