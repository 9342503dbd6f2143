#include "app/program.h"

Program::Program()
{
    Paaformi.setForms(&Settings, &About, &Heard);
}
