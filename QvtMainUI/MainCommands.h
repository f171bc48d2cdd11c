// What the console's commands outside the panes reach: the vendor's pages
// and the tool programs beside the console.
#pragma once

#include <QString>

#include <string>

namespace Qvt {

inline constexpr char kHomePage[] = "https://brennix.example/";
inline constexpr char kSupportPage[] = "https://brennix.example/support.php";
inline constexpr int kProductNumber = 10000;
inline constexpr char kSupportMail[] = "mailto:support@brennix.example";

// The support page's address for this product.
std::string SupportAddress();

// Starts the program `program` of `folder` by its full path, without
// arguments, and does not wait; false when it could not be started.
bool StartToolProgram(const QString& folder, const char* program);

} // namespace Qvt
