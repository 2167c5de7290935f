/*
 * Fills an OwnerOnlyDescriptor: it reads the process user's SID from the token, builds an ACL with
 * one full-access entry for that SID, and points the descriptor and attributes at it. attributes()
 * refers to descriptor_, which refers into acl_, so the object must outlive every use of them.
 */
#include "platform/win32/win32_owner_only.h"

#include "platform/win32/win32_error.h"

namespace k7::platform::win32 {

Status OwnerOnlyDescriptor::init() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail_text(last_error_text());
  DWORD size = 0;
  // This first call only learns the needed size; it is expected to fail for lack of a buffer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user_.resize(size);
  const bool read = size && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
  // The error is captured before CloseHandle can overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!read) return fail_text(system_error_text(error));
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
  // Room for the ACL header and one allow entry holding this SID.
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  ACL* acl = reinterpret_cast<ACL*>(acl_.data());
  if (!InitializeAcl(acl, DWORD(acl_.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return fail_text(last_error_text());
  }
  attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
  return {};
}

}  // namespace k7::platform::win32
