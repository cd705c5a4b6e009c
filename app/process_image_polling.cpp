#include "app/process_image.h"

void CProcessImage::CreateGetDataThread() {}

void CProcessImage::RunGetData(int) {}
