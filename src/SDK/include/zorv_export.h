/* Export macros of the three libraries. Each library builds with hidden visibility;
 * only functions declared with its own macro appear in its dynamic symbol table. */
#ifndef ZORV_EXPORT_H
#define ZORV_EXPORT_H

#define ZORV_EXPORT __attribute__((visibility("default")))

#define ZORV_MEDIAKIT_API ZORV_EXPORT
#define ZORV_STOREKIT_API ZORV_EXPORT
#define ZORV_VIEWKIT_API ZORV_EXPORT

#ifdef __cplusplus
#define ZORV_EXTERN_C_BEGIN extern "C" {
#define ZORV_EXTERN_C_END }
#else
#define ZORV_EXTERN_C_BEGIN
#define ZORV_EXTERN_C_END
#endif

#endif
