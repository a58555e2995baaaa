/*
 * Hands the parent to QProgressBar and changes none of its defaults.
 */
#include "views/SplashProgress.h"

SplashProgress::SplashProgress(QWidget* parent) : QProgressBar(parent) {}
