#pragma once
// /privacy: what a result publishes, what the service keeps, and how a result is hidden or
// deleted.

#include <string>

std::string renderPrivacyPage();
