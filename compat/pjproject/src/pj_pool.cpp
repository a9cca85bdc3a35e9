// Memory pools and the caching pool factory. A pool is a list of blocks; its header lives in the
// first block. Allocations are 8-byte aligned and only released with the whole pool. The caching
// pool here keeps nothing for reuse: a released pool is freed at once.
#include <pj/pool.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// initial_size is rounded up to the first class at least as large: 300 becomes 512 and 12289
// becomes 16384. Sizes above 65536 are used as given.
constexpr std::array<pj_size_t, 16> pool_size_classes{256,   512,   1024,  2048,  4096,  8192,
                                                      12288, 16384, 20480, 24576, 28672, 32768,
                                                      40960, 49152, 57344, 65536};

constexpr pj_size_t alignment = PJ_POOL_ALIGNMENT;

// The mask works only for a power-of-two alignment. With 8, 13 becomes 16 and 16 stays 16.
pj_size_t align_up(pj_size_t value) {
    return (value + alignment - 1) & ~(alignment - 1);
}

unsigned char* align_up(unsigned char* p) {
    return reinterpret_cast<unsigned char*>(align_up(reinterpret_cast<pj_size_t>(p)));
}

void* default_block_alloc(pj_pool_factory*, pj_size_t size) {
    return std::malloc(size);
}

void default_block_free(pj_pool_factory*, void* mem, pj_size_t) {
    std::free(mem);
}

// Out of memory: callers see NULL from pj_pool_alloc; nothing is thrown.
void default_out_of_memory(pj_pool_t*, pj_size_t) {}

// The block header sits at the start of its own allocation. Usable space runs from the aligned cur
// up to base + block_size.
void init_block(pj_pool_block* block, pj_size_t block_size) {
    auto* const base = reinterpret_cast<unsigned char*>(block);
    block->buf = base + sizeof(pj_pool_block);
    block->cur = align_up(block->buf);
    block->end = base + block_size;
}

// A zero-size request returns the current position and consumes nothing, so it succeeds even in a
// full block. A request larger than the room left returns null, and the caller tries the next
// block.
void* alloc_from_block(pj_pool_block* block, pj_size_t size) {
    if (size == 0) return block->cur;
    const auto room = static_cast<pj_size_t>(block->end - block->cur);
    if (size > room) return nullptr;
    unsigned char* const p = block->cur;
    // The next allocation starts aligned; a last partial step may land exactly on end.
    block->cur = std::min(align_up(block->cur + size), block->end);
    return p;
}

// need covers the block header, worst-case alignment padding and the request. The block is
// increment_size, or a larger multiple of it when that is too small: with increment 256 and need
// 700, increments is 700 / 256 + 1 = 3, giving 768. An increment of 0 means the pool never grows.
pj_pool_block* grow(pj_pool_t* pool, pj_size_t request) {
    if (pool->increment_size == 0) return nullptr;
    const pj_size_t need = sizeof(pj_pool_block) + alignment - 1 + request;
    if (need < request) return nullptr; // overflow
    pj_size_t block_size = pool->increment_size;
    if (block_size < need) {
        const pj_size_t increments = need / pool->increment_size + 1;
        // A request this close to the top of size_t has no block size: refuse it.
        if (increments > static_cast<pj_size_t>(-1) / pool->increment_size) return nullptr;
        block_size = increments * pool->increment_size;
    }
    pj_pool_factory* const factory = pool->factory;
    auto* const block =
        static_cast<pj_pool_block*>(factory->policy.block_alloc(factory, block_size));
    if (block == nullptr) return nullptr;
    init_block(block, block_size);
    // New blocks go to the front, so allocation tries the newest block first. The first block,
    // which holds the pool header, stays last in the list, and free_pool_blocks depends on that.
    pj_list_insert_after(&pool->block_list, block);
    pool->capacity += block_size;
    return block;
}

// Names are cut to fit obj_name. For example, "codec%p" becomes "codec" followed by the pool's
// address.
void set_pool_name(pj_pool_t* pool, const char* name) {
    if (name == nullptr) name = "pool%p";
    const std::size_t length = std::strlen(name);
    // A name ending in "%p" gets the pool's address printed in.
    if (length >= 2 && std::strcmp(name + length - 2, "%p") == 0) {
        std::snprintf(pool->obj_name, sizeof pool->obj_name, "%.*s%p", static_cast<int>(length - 2),
                      name, static_cast<void*>(pool));
    } else {
        std::snprintf(pool->obj_name, sizeof pool->obj_name, "%s", name);
    }
}

// A grown block is freed with end minus its own start as its size. The first block is measured
// from the pool header, because the header begins that allocation.
void free_pool_blocks(pj_pool_t* pool) {
    pj_pool_factory* const factory = pool->factory;
    // The first block holds the pool itself: free the grown blocks, then the first.
    pj_pool_block* block = pool->block_list.next;
    pj_pool_block* const first = pool->block_list.prev;
    while (block != first) {
        pj_pool_block* const next = block->next;
        factory->policy.block_free(
            factory, block,
            static_cast<pj_size_t>(block->end - reinterpret_cast<unsigned char*>(block)));
        block = next;
    }
    const auto first_size =
        static_cast<pj_size_t>(first->end - reinterpret_cast<unsigned char*>(pool));
    factory->policy.block_free(factory, pool, first_size);
}

// The cast relies on the factory lying at the start of a pj_caching_pool that pj_caching_pool_init
// set up.
pj_caching_pool* caching_pool_of(pj_pool_factory* factory) {
    return reinterpret_cast<pj_caching_pool*>(factory);
}

pj_pool_t* caching_create_pool(pj_pool_factory* factory, const char* name, pj_size_t initial_size,
                               pj_size_t increment_size, pj_pool_callback* callback) {
    const auto size_class =
        std::lower_bound(pool_size_classes.begin(), pool_size_classes.end(), initial_size);
    const pj_size_t pool_size = size_class != pool_size_classes.end() ? *size_class : initial_size;
    // A size class too small for both the pool header and the first block header yields null.
    if (pool_size < sizeof(pj_pool_t) + sizeof(pj_pool_block)) return nullptr;
    void* const memory = factory->policy.block_alloc(factory, pool_size);
    if (memory == nullptr) return nullptr;

    auto* const pool = static_cast<pj_pool_t*>(memory);
    std::memset(pool, 0, sizeof *pool);
    // This makes the pool its own list node, so it can be linked into used_list.
    pj_list_init(pool);
    pj_list_init(&pool->block_list);
    set_pool_name(pool, name);
    pool->factory = factory;
    pool->capacity = pool_size;
    pool->increment_size = increment_size;
    // A null callback falls back to the policy's out-of-memory hook, which pj_pool_alloc calls
    // when growth fails.
    pool->callback = callback ? callback : factory->policy.callback;

    // The first block follows the pool header inside the same allocation.
    auto* const first =
        reinterpret_cast<pj_pool_block*>(static_cast<unsigned char*>(memory) + sizeof(pj_pool_t));
    first->buf = reinterpret_cast<unsigned char*>(first) + sizeof(pj_pool_block);
    first->cur = align_up(first->buf);
    first->end = static_cast<unsigned char*>(memory) + pool_size;
    pj_list_insert_after(&pool->block_list, first);

    pj_caching_pool* const cp = caching_pool_of(factory);
    pj_list_push_back(&cp->used_list, pool);
    ++cp->used_count;
    cp->used_size += pool_size;
    // peak_used_size keeps the largest used_size seen since init.
    cp->peak_used_size = std::max(cp->peak_used_size, cp->used_size);
    return pool;
}

void caching_release_pool(pj_pool_factory* factory, pj_pool_t* pool) {
    pj_caching_pool* const cp = caching_pool_of(factory);
    // The pool is unlinked before its blocks are freed, because the link lives in the pool header
    // and the header is freed with the first block. used_size drops by the full capacity, grown
    // blocks included, and the min keeps it from wrapping below zero.
    pj_list_erase(pool);
    --cp->used_count;
    cp->used_size -= std::min(cp->used_size, pool->capacity);
    free_pool_blocks(pool);
}

// The remaining factory hooks do nothing, and on_block_alloc permits every block.
void caching_dump_status(pj_pool_factory*, pj_bool_t) {}

pj_bool_t caching_on_block_alloc(pj_pool_factory*, pj_size_t) {
    return PJ_TRUE;
}

void caching_on_block_free(pj_pool_factory*, pj_size_t) {}

} // namespace

PJ_DEF_DATA(pj_pool_factory_policy)
pj_pool_factory_default_policy = {&default_block_alloc, &default_block_free, &default_out_of_memory,
                                  0};

PJ_DEF(const pj_pool_factory_policy*) pj_pool_factory_get_default_policy(void) {
    return &pj_pool_factory_default_policy;
}

// cp is zeroed first, and the policy is copied. A null policy takes the default, and later changes
// to the caller's policy do not reach this factory.
PJ_DEF(void)
pj_caching_pool_init(pj_caching_pool* cp, const pj_pool_factory_policy* policy,
                     pj_size_t max_capacity) {
    std::memset(cp, 0, sizeof *cp);
    cp->max_capacity = max_capacity;
    pj_list_init(&cp->used_list);
    cp->factory.policy = policy ? *policy : pj_pool_factory_default_policy;
    cp->factory.create_pool = &caching_create_pool;
    cp->factory.release_pool = &caching_release_pool;
    cp->factory.dump_status = &caching_dump_status;
    cp->factory.on_block_alloc = &caching_on_block_alloc;
    cp->factory.on_block_free = &caching_on_block_free;
}

// Pools the application did not release are released here.
PJ_DEF(void) pj_caching_pool_destroy(pj_caching_pool* cp) {
    // Each release unlinks the head of used_list, so the loop ends once every pool has been freed.
    while (!pj_list_empty(&cp->used_list)) {
        auto* const pool = static_cast<pj_pool_t*>(cp->used_list.next);
        caching_release_pool(&cp->factory, pool);
    }
    cp->used_count = 0;
    cp->used_size = 0;
}

PJ_DEF(pj_pool_t*)
pj_pool_create(pj_pool_factory* factory, const char* name, pj_size_t initial_size,
               pj_size_t increment_size, pj_pool_callback* callback) {
    if (factory == nullptr || factory->create_pool == nullptr) return nullptr;
    return factory->create_pool(factory, name, initial_size, increment_size, callback);
}

PJ_DEF(void) pj_pool_release(pj_pool_t* pool) {
    if (pool == nullptr) return;
    // The pool goes back to the factory that created it. pj_pool_create records that factory in
    // each pool.
    pool->factory->release_pool(pool->factory, pool);
}

PJ_DEF(const char*) pj_pool_getobjname(const pj_pool_t* pool) {
    return pool->obj_name;
}

PJ_DEF(pj_size_t) pj_pool_get_capacity(pj_pool_t* pool) {
    // The capacity includes the pool and block headers and all grown blocks.
    return pool->capacity;
}

// Sums cur - buf over every block. Alignment padding therefore counts as used, and the pool header
// before the first block does not.
PJ_DEF(pj_size_t) pj_pool_get_used_size(pj_pool_t* pool) {
    pj_size_t used = 0;
    for (pj_pool_block* block = pool->block_list.next; block != &pool->block_list;
         block = block->next)
        used += static_cast<pj_size_t>(block->cur - block->buf);
    return used;
}

// Blocks are tried newest first, and the first one with room wins. Only when none fits does the
// pool grow, and failure calls the pool callback with the size before returning null. The memory
// is not zeroed.
PJ_DEF(void*) pj_pool_alloc(pj_pool_t* pool, pj_size_t size) {
    if (pool == nullptr) return nullptr;
    for (pj_pool_block* block = pool->block_list.next; block != &pool->block_list;
         block = block->next) {
        if (void* p = alloc_from_block(block, size)) return p;
    }
    pj_pool_block* const block = grow(pool, size);
    if (block == nullptr) {
        if (pool->callback) pool->callback(pool, size);
        return nullptr;
    }
    // A freshly grown block always has room, because grow sized it for the header, padding and
    // request.
    return alloc_from_block(block, size);
}

PJ_DEF(void*) pj_pool_calloc(pj_pool_t* pool, pj_size_t count, pj_size_t elem) {
    // A count * elem that would overflow returns null without calling the out-of-memory callback.
    // A zero count or elem asks for zero bytes.
    if (elem != 0 && count > static_cast<pj_size_t>(-1) / elem) return nullptr;
    void* const p = pj_pool_alloc(pool, count * elem);
    if (p) std::memset(p, 0, count * elem);
    return p;
}
