#include "kit/SplashProgress.h"

SplashProgress::SplashProgress(QWidget* parent) : QProgressBar(parent) {}
