// zendral-client: takes no arguments and reads no settings.
#include "app/startup.h"
#include "platform/ui.h"

int main(void) {
    return AppMain(plat_module_instance());
}
