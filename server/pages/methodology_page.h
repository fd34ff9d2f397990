#pragma once
// /methodology: how each figure is measured, ranked and checked.

#include <string>

std::string renderMethodologyPage();
