/* Memory pools and the caching pool factory. Pools hand out 8-byte aligned memory from blocks and
   free everything at once when released; nothing is returned piecemeal. */
#ifndef PJ_POOL_H
#define PJ_POOL_H

#include <pj/types.h>
#include <pj/list.h>

PJ_BEGIN_DECL

typedef void pj_pool_callback(pj_pool_t* pool, pj_size_t size);

/* One block of pool memory; the block header sits at the start of the block. */
typedef struct pj_pool_block {
    PJ_DECL_LIST_MEMBER(struct pj_pool_block);
    unsigned char* buf;
    unsigned char* cur;
    unsigned char* end;
} pj_pool_block;

struct pj_pool_t {
    PJ_DECL_LIST_MEMBER(struct pj_pool_t);
    char obj_name[PJ_MAX_OBJ_NAME];
    pj_pool_factory* factory;
    void* factory_data;
    pj_size_t capacity;
    pj_size_t increment_size;
    pj_pool_block block_list;
    pj_pool_callback* callback;
};

typedef struct pj_pool_factory_policy {
    void* (*block_alloc)(pj_pool_factory* factory, pj_size_t size);
    void (*block_free)(pj_pool_factory* factory, void* mem, pj_size_t size);
    pj_pool_callback* callback;
    unsigned flags;
} pj_pool_factory_policy;

PJ_DECL_DATA(pj_pool_factory_policy) pj_pool_factory_default_policy;
PJ_DECL(const pj_pool_factory_policy*) pj_pool_factory_get_default_policy(void);

struct pj_pool_factory {
    pj_pool_factory_policy policy;
    pj_pool_t* (*create_pool)(pj_pool_factory* factory, const char* name, pj_size_t initial_size,
                              pj_size_t increment_size, pj_pool_callback* callback);
    void (*release_pool)(pj_pool_factory* factory, pj_pool_t* pool);
    void (*dump_status)(pj_pool_factory* factory, pj_bool_t detail);
    pj_bool_t (*on_block_alloc)(pj_pool_factory* factory, pj_size_t size);
    void (*on_block_free)(pj_pool_factory* factory, pj_size_t size);
};

/* The factory is the first member, so a factory pointer converts back to its caching pool. */
struct pj_caching_pool {
    pj_pool_factory factory;
    pj_size_t capacity;
    pj_size_t max_capacity;
    pj_size_t used_count;
    pj_size_t used_size;
    pj_size_t peak_used_size;
    pj_list used_list;
};

PJ_DECL(void)
pj_caching_pool_init(pj_caching_pool* cp, const pj_pool_factory_policy* policy,
                     pj_size_t max_capacity);
PJ_DECL(void) pj_caching_pool_destroy(pj_caching_pool* cp);

PJ_DECL(pj_pool_t*)
pj_pool_create(pj_pool_factory* factory, const char* name, pj_size_t initial_size,
               pj_size_t increment_size, pj_pool_callback* callback);
PJ_DECL(void) pj_pool_release(pj_pool_t* pool);
PJ_DECL(const char*) pj_pool_getobjname(const pj_pool_t* pool);
PJ_DECL(pj_size_t) pj_pool_get_capacity(pj_pool_t* pool);
PJ_DECL(pj_size_t) pj_pool_get_used_size(pj_pool_t* pool);

/* Returns NULL when the pool cannot grow (increment 0) or memory is exhausted. */
PJ_DECL(void*) pj_pool_alloc(pj_pool_t* pool, pj_size_t size);
PJ_DECL(void*) pj_pool_calloc(pj_pool_t* pool, pj_size_t count, pj_size_t elem);

PJ_INLINE(void*) pj_pool_zalloc(pj_pool_t* pool, pj_size_t size) {
    return pj_pool_calloc(pool, 1, size);
}

#define PJ_POOL_ALLOC_T(pool, type) ((type*)pj_pool_alloc(pool, sizeof(type)))
#define PJ_POOL_ZALLOC_T(pool, type) ((type*)pj_pool_zalloc(pool, sizeof(type)))

PJ_END_DECL

#endif
