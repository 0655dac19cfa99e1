/*
 * Defaults: parameter-set text is ignored and the type is 0.
 */
#include "IFilter.h"

void IFilter::setSpropParameterSets(const char*) {}

int IFilter::type()
{
    return 0;
}
