// The administration area's template folder.
#include "gateway/submit/web/admin_template.h"

#include "libs/pradlo/pradlo.h"

namespace gw {

// The template folder is derived from the program directory on each call.
std::string AdminDirectory() { return pradlo::GetRealProgramDirectory() + "WEBADMIN/"; }

bool BuildAdminPage(std::string_view template_name, std::string_view header,
                    const std::set<std::string>& shown_blocks, const AdminLineFiller& fill,
                    std::string& reply) {
  // Forwards to the shared template builder with the WEBADMIN/ folder.
  return common::BuildAdminPage(AdminDirectory(), template_name, header, shown_blocks, fill, reply);
}

}  // namespace gw
