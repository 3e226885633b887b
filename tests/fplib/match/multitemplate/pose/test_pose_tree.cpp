// Poses, pose trees (count, search, re-rooting, walks, destruction), scored
// link lists and the forest built from them.
#include <gtest/gtest.h>

#include <map>

#include "fplib/match/multitemplate/mt_bytes.h"
#include "match/multitemplate/kv_mt_select.h"
#include "match/multitemplate/pose/kv_mt_link.h"
#include "match/multitemplate/pose/kv_pose.h"

using namespace mt_test;

namespace {

// Tree handles end with kv_pose_tree_release rather than a destroy, so a second reference taken
// with kv_pose_tree_retain keeps the nodes alive after the handle is reset, as
// DestroyFreesEveryNodeOnce relies on.
struct TreeDeleter {
    void operator()(kv_pose_tree* t) const { kv_pose_tree_release(t); }
};
using Tree = std::unique_ptr<kv_pose_tree, TreeDeleter>;

Xf xf(int dx, int dy, int angle)
{
    // dx and dy are narrowed to int16_t here, so arguments outside that range would wrap before
    // reaching the transform.
    return Xf(kv_transform_create(static_cast<int16_t>(dx), static_cast<int16_t>(dy), angle));
}

kv_pose_node* child(kv_pose_node* parent, uintptr_t id, const Xf& t)
{
    // Each child gets tag 0 and the given transform; after appending, the node is freed with its
    // tree, which is why Sample never frees its children itself.
    kv_pose_node* n = kv_pose_node_create(id, 0, t.get());
    kv_pose_node_append_child(parent, n);
    return n;
}

// Root 1 with children 2 (-> leaf 3) and 4, each placed by its own transform.
struct Sample {
    // The root is assigned directly instead of through kv_pose_tree_set_root, and it gets no
    // transform, which the walk reports as the identity placement.
    Tree tree{kv_pose_tree_create()};
    // Node 3 is kept so tests can reroot at it or compare against kv_pose_tree_find without
    // searching first.
    kv_pose_node* leaf = nullptr;
    Sample()
    {
        tree->root = kv_pose_node_create(1, 0, nullptr);
        kv_pose_node* a = child(tree->root, 2, xf(10, 0, 32));
        leaf = child(a, 3, xf(5, -7, 16));
        child(tree->root, 4, xf(-20, 4, 200));
    }
};

// Every node's accumulated transform by id, in visiting order.
struct Walked {
    std::vector<uintptr_t> order;
    // Each placement is stored as a kv_transform_copy owned by the map, so it stays usable after
    // the walk returns; a repeated id overwrites the earlier entry.
    std::map<uintptr_t, Xf> placed;
};

int record_visit(kv_pose_node**, kv_pose_node* node, const kv_transform* placed, void* user)
{
    auto* w = static_cast<Walked*>(user);
    w->order.push_back(node->pose->id);
    w->placed[node->pose->id] = Xf(kv_transform_copy(placed));
    // Returning 0 keeps the walk going; a nonzero return stops it early, as stop_second in
    // WalkOfOneNodeAndStoppedWalk shows.
    return 0;
}

Walked walk(kv_pose_tree* tree)
{
    Walked w;
    // EXPECT rather than ASSERT, so a failed walk still returns whatever was recorded and the
    // calling test can report on it.
    EXPECT_EQ(kv_pose_tree_walk(kv_pose_tree_root_ref(tree), record_visit, &w), KV_OK);
    return w;
}

// Two transforms move a few points to within a pixel of each other.
void expect_near(const kv_transform* a, const kv_transform* b, const char* what)
{
    // The points are spread over several quadrants so both the rotation and the offset show in the
    // results; the one-pixel tolerance absorbs rounding to int16_t coordinates.
    const int16_t pts[][2] = {{0, 0}, {30, -20}, {-15, 40}, {60, 60}};
    for (const auto& p : pts) {
        int16_t ax, ay, bx, by;
        kv_transform_apply(a, p[0], p[1], &ax, &ay);
        kv_transform_apply(b, p[0], p[1], &bx, &by);
        EXPECT_NEAR(ax, bx, 1) << what << " at " << p[0] << "," << p[1];
        EXPECT_NEAR(ay, by, 1) << what << " at " << p[0] << "," << p[1];
    }
}

std::vector<uintptr_t> children_of(const kv_pose_node* n)
{
    std::vector<uintptr_t> ids;
    // Walking first_child and next and then comparing against child_count means every test using
    // this helper also checks that the sibling chain and the counter agree.
    for (const kv_pose_node* c = n->first_child; c; c = c->next)
        ids.push_back(c->pose->id);
    EXPECT_EQ(ids.size(), n->child_count);
    return ids;
}

TEST(Pose, CreateCopyAndCompare)
{
    kv_pose* p = kv_pose_create(7, 0x1234567890ull, nullptr);
    ASSERT_TRUE(p);
    EXPECT_EQ(kv_transform_get_dx(kv_pose_get_transform(p)), 0);
    EXPECT_EQ(kv_pose_get_tag(p), uintptr_t{0x1234567890ull});  // pointer-sized
    kv_pose* q = kv_pose_copy(p);
    // The copy shares the same transform pointer instead of duplicating the transform.
    EXPECT_EQ(kv_pose_get_transform(q), kv_pose_get_transform(p));
    EXPECT_EQ(kv_pose_equal(p, q), 1);
    q->tag = 1;
    // A pose differing only in tag compares unequal, so kv_pose_equal looks at the tag as well.
    EXPECT_EQ(kv_pose_equal(p, q), 0);
    Xf t = xf(3, 4, 5);
    kv_pose_set_transform(q, t.get());
    EXPECT_EQ(kv_transform_get_dy(kv_pose_get_transform(q)), 4);
    // The count of 2 is the test's own Xf handle plus the reference q took in
    // kv_pose_set_transform; releasing q below brings it back to 1.
    EXPECT_EQ(t->refcount, 2u);
    kv_pose_release(q);
    kv_pose_release(p);
    EXPECT_EQ(t->refcount, 1u);
    EXPECT_EQ(kv_pose_get_id(nullptr), 0u);
    kv_pose_release(nullptr);
}

TEST(PoseTree, EmptyTree)
{
    Tree t(kv_pose_tree_create());
    // With no root, count, find and root pose are all empty, and the walk returns KV_OK without
    // calling the visitor.
    EXPECT_EQ(kv_pose_tree_count(t.get()), 0u);
    EXPECT_EQ(kv_pose_tree_count(nullptr), 0u);
    EXPECT_EQ(kv_pose_tree_find(kv_pose_tree_root_ref(t.get()), 1), nullptr);
    EXPECT_EQ(kv_pose_tree_get_root_pose(t.get()), nullptr);
    Walked w = walk(t.get());
    EXPECT_TRUE(w.order.empty());
    kv_pose_tree_destroy(nullptr);
}

TEST(PoseTree, SetRoot)
{
    Tree t(kv_pose_tree_create());
    kv_pose* p = kv_pose_create(9, 0, nullptr);
    EXPECT_EQ(kv_pose_tree_set_root(t.get(), p), KV_OK);
    EXPECT_EQ(kv_pose_tree_get_root_pose(t.get()), p);
    // The refcount of 2 is the caller's reference plus the one held by the tree's new root node.
    EXPECT_EQ(p->refcount, 2u);
    // Setting the same pose again while a root exists is refused with KV_ERR_BAD_ARGUMENT.
    EXPECT_EQ(kv_pose_tree_set_root(t.get(), p), KV_ERR_BAD_ARGUMENT);
    kv_pose_node* root = t->root;
    EXPECT_EQ(kv_pose_tree_set_root(t.get(), nullptr), KV_OK);  // the nodes are the caller's now
    EXPECT_EQ(t->root, nullptr);
    kv_pose_node_free(root);
    kv_pose_release(p);
}

TEST(PoseTree, CountFindAndBreadthFirstOrder)
{
    Sample s;
    EXPECT_EQ(kv_pose_tree_count(s.tree.get()), 4u);
    EXPECT_EQ(kv_pose_tree_find(kv_pose_tree_root_ref(s.tree.get()), 3), s.leaf);
    EXPECT_EQ(kv_pose_tree_find(kv_pose_tree_root_ref(s.tree.get()), 5), nullptr);
    // The walk is breadth first: root 1, then its children 2 and 4 in append order, then 2's child
    // 3.
    EXPECT_EQ(walk(s.tree.get()).order, (std::vector<uintptr_t>{1, 2, 4, 3}));
    // Of two nodes with one id the shallower is found, though it comes later
    // in depth-first order.
    kv_pose_node* shallow = child(s.tree->root, 3, xf(0, 0, 0));
    EXPECT_EQ(kv_pose_tree_find(kv_pose_tree_root_ref(s.tree.get()), 3), shallow);
}

TEST(PoseTree, WalkOfOneNodeAndStoppedWalk)
{
    Tree t(kv_pose_tree_create());
    t->root = kv_pose_node_create(1, 0, nullptr);
    Walked w = walk(t.get());
    ASSERT_EQ(w.order, (std::vector<uintptr_t>{1}));
    const kv_transform* p = w.placed[1].get();
    EXPECT_EQ(p->dx, 0);
    EXPECT_EQ(p->dy, 0);
    EXPECT_EQ(p->angle, 0u);

    Sample s;
    int visits = 0;
    // The callback counts visits and returns 1 on the second one; the walk still reports KV_OK and
    // never makes a third visit.
    auto stop_second = [](kv_pose_node**, kv_pose_node*, const kv_transform*, void* user) {
        return ++*static_cast<int*>(user) == 2 ? 1 : 0;
    };
    EXPECT_EQ(kv_pose_tree_walk(kv_pose_tree_root_ref(s.tree.get()), stop_second, &visits), KV_OK);
    EXPECT_EQ(visits, 2);
}

TEST(PoseTree, WalkAccumulatesFromTheRoot)
{
    Sample s;
    Walked w = walk(s.tree.get());
    Xf a = xf(10, 0, 32);
    Xf leaf = xf(5, -7, 16);
    // The leaf's placement is its parent's transform with its own appended; node 2 needs no
    // composition because the root contributes the identity.
    Xf expected(kv_transform_append(a.get(), leaf.get()));
    expect_near(w.placed[3].get(), expected.get(), "leaf");
    expect_near(w.placed[2].get(), a.get(), "inner node");
}

TEST(PoseTree, RerootAtTheRootChangesNothing)
{
    Sample s;
    kv_pose_node* root = s.tree->root;
    const kv_transform* before = root->pose->transform;
    // Rerooting at the current root keeps the same root pointer, the same transform pointer and
    // the same child order.
    EXPECT_EQ(kv_pose_tree_reroot(kv_pose_tree_root_ref(s.tree.get()), root), KV_OK);
    EXPECT_EQ(s.tree->root, root);
    EXPECT_EQ(root->pose->transform, before);
    EXPECT_EQ(children_of(root), (std::vector<uintptr_t>{2, 4}));
}

TEST(PoseTree, RerootAtALeafKeepsEveryPlacement)
{
    Sample s;
    Walked before = walk(s.tree.get());
    ASSERT_EQ(kv_pose_tree_reroot(kv_pose_tree_root_ref(s.tree.get()), s.leaf), KV_OK);
    // The path from the old root reverses: 3 becomes the root, 2 its child, 1 under 2, while 4
    // stays a child of 1.
    ASSERT_EQ(s.tree->root, s.leaf);
    EXPECT_EQ(s.leaf->parent, nullptr);
    EXPECT_EQ(children_of(s.leaf), (std::vector<uintptr_t>{2}));
    EXPECT_EQ(children_of(s.leaf->first_child), (std::vector<uintptr_t>{1}));
    EXPECT_EQ(children_of(s.leaf->first_child->first_child), (std::vector<uintptr_t>{4}));
    EXPECT_EQ(kv_pose_tree_count(s.tree.get()), 4u);

    // Each sample now lies where its old placement after the inverse of the
    // leaf's old placement put it.
    Walked after = walk(s.tree.get());
    Xf leaf_inverse(kv_transform_invert(before.placed[3].get()));
    for (uintptr_t id : {1u, 2u, 3u, 4u}) {
        Xf expected(kv_transform_append(leaf_inverse.get(), before.placed[id].get()));
        expect_near(after.placed[id].get(), expected.get(), ("sample " + std::to_string(id)).c_str());
    }
    kv_pose_node* outside = kv_pose_node_create(8, 0, nullptr);
    // A node that is not in the tree is refused, and the caller keeps it and must free it.
    EXPECT_EQ(kv_pose_tree_reroot(kv_pose_tree_root_ref(s.tree.get()), outside), KV_ERR_BAD_ARGUMENT);
    kv_pose_node_free(outside);
}

TEST(PoseTree, DestroyFreesEveryNodeOnce)
{
    Sample s;
    std::vector<kv_pose*> poses;
    // Each pose is retained once, so each refcount is 2: one held by its node and one held by the
    // test.
    for (uintptr_t id : {1u, 2u, 3u, 4u})
        poses.push_back(kv_pose_retain(kv_pose_tree_find(kv_pose_tree_root_ref(s.tree.get()), id)->pose));
    kv_pose_tree* extra = kv_pose_tree_retain(s.tree.get());
    // Resetting the handle only drops one tree reference; the nodes survive because extra still
    // holds the tree, so every pose stays at 2.
    s.tree.reset();
    for (kv_pose* p : poses)
        EXPECT_EQ(p->refcount, 2u);
    // Releasing the last tree reference frees each node, and each node releases its pose once,
    // leaving only the test's reference.
    kv_pose_tree_release(extra);
    for (kv_pose* p : poses) {
        EXPECT_EQ(p->refcount, 1u);
        kv_pose_release(p);
    }
}

// Link lists and forests.

struct LinkList {
    // The list is freed with kv_mt_link_list_free, which disposes of the links it holds.
    kv_list* list = kv_list_create();
    ~LinkList() { kv_mt_link_list_free(list); }
    void add(uintptr_t a, uintptr_t b, uint16_t score, const Xf& t)
    {
        kv_mt_link* link = kv_mt_link_create(a, b, score, 1, t.get());
        EXPECT_EQ(kv_mt_link_list_insert(link, list), KV_OK);
        // The caller's reference is dropped right after insertion, and the tests read the links
        // through the list afterwards, so the insert has to keep its own reference.
        kv_mt_link_release(link);
    }
};

struct Forest {
    kv_list trees{};
    ~Forest() { kv_pose_tree_list_free(&trees); }
    kv_pose_tree* at(uint32_t i)
    {
        // Steps i nodes down the chain and returns null once the list runs out.
        kv_list_node* n = trees.first;
        while (i-- && n)
            n = n->next;
        return n ? reinterpret_cast<kv_pose_tree_item*>(n)->tree : nullptr;
    }
    kv_pose_node* find(uint32_t tree, uintptr_t id)
    {
        return kv_pose_tree_find(kv_pose_tree_root_ref(at(tree)), id);
    }
};

TEST(MtLink, ListKeepsDescendingScoresInArrivalOrder)
{
    LinkList links;
    // Scores 5,9,5,7,9 for ids 0 to 4 sort as 9 (ids 1 and 4, in arrival order), 7 (id 3), then 5
    // (ids 0 and 2), which gives 1,4,3,0,2.
    const uint16_t scores[] = {5, 9, 5, 7, 9};
    for (uintptr_t i = 0; i < 5; ++i)
        links.add(i, i + 10, scores[i], xf(0, 0, 0));
    std::vector<uintptr_t> order;
    for (kv_list_node* n = links.list->first; n; n = n->next)
        order.push_back(reinterpret_cast<kv_mt_link_node*>(n)->link->id_a);
    EXPECT_EQ(order, (std::vector<uintptr_t>{1, 4, 3, 0, 2}));

    Xf t = xf(4, 0, 64);
    kv_mt_link* link = kv_mt_link_create(1, 2, 3, 0, t.get());
    // The inverted copy swaps id_a and id_b and carries the inverse transform.
    kv_mt_link* inv = kv_mt_link_copy_inverted(link);
    EXPECT_EQ(inv->id_a, 2u);
    EXPECT_EQ(inv->id_b, 1u);
    Xf expected(kv_transform_invert(t.get()));
    EXPECT_EQ(inv->transform->dx, expected->dx);
    EXPECT_EQ(kv_mt_link_is_apart(inv), 1);
    EXPECT_EQ(kv_mt_link_is_overlap(inv), 0);
    EXPECT_EQ(kv_mt_link_equal(link, inv), 0);
    kv_mt_link_release(inv);
    kv_mt_link_release(link);
}

TEST(PoseForest, LinkInsideOneTreeChangesNothing)
{
    LinkList links;
    // Links are taken in descending score order. 1-2 starts the tree, 2-3 hangs 3 under 2 with dy
    // 10, and 1-3 joins two nodes already in the same tree, so its transform (50,50,50) is
    // ignored.
    links.add(1, 2, 900, xf(10, 0, 0));
    links.add(2, 3, 800, xf(0, 10, 0));
    links.add(1, 3, 700, xf(50, 50, 50));
    Forest f;
    ASSERT_EQ(kv_pose_tree_merge(links.list, &f.trees), KV_OK);
    ASSERT_EQ(f.trees.count, 1u);
    kv_pose_node* root = f.at(0)->root;
    EXPECT_EQ(root->pose->id, 1u);
    EXPECT_EQ(children_of(root), (std::vector<uintptr_t>{2}));
    EXPECT_EQ(children_of(root->first_child), (std::vector<uintptr_t>{3}));
    EXPECT_EQ(kv_transform_get_dy(root->first_child->first_child->pose->transform), 10);
}

TEST(PoseForest, OnlyBFoundPutsAUnderBWithTheInverse)
{
    LinkList links;
    links.add(1, 2, 900, xf(10, 0, 0));
    Xf u = xf(7, -3, 40);
    // The tree already holds 2 but not 5, so 5 is attached under 2 using the inverse of u, because
    // u places 2 relative to 5.
    links.add(5, 2, 800, u);
    Forest f;
    ASSERT_EQ(kv_pose_tree_merge(links.list, &f.trees), KV_OK);
    ASSERT_EQ(f.trees.count, 1u);
    kv_pose_node* five = f.find(0, 5);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->parent->pose->id, 2u);
    Xf inverse(kv_transform_invert(u.get()));
    EXPECT_EQ(five->pose->transform->dx, inverse->dx);
    EXPECT_EQ(five->pose->transform->dy, inverse->dy);
    EXPECT_EQ(five->pose->transform->angle, inverse->angle);
}

TEST(PoseForest, TwoTreesJoinUnderA)
{
    LinkList links;
    links.add(1, 2, 900, xf(10, 0, 0));
    Xf t34 = xf(0, 6, 0);
    links.add(3, 4, 800, t34);
    links.add(6, 7, 750, xf(1, 1, 1));
    Xf t24 = xf(2, 2, 8);
    // By score order, 1-2, 3-4 and 6-7 make three trees. The lowest-scored link 2-4 then joins the
    // 3-4 tree under 2: that tree is rerooted at 4, and 4 takes t24. Node 3 then hangs under 4
    // with the inverse of t34, which has dy -6.
    links.add(2, 4, 700, t24);
    Forest f;
    ASSERT_EQ(kv_pose_tree_merge(links.list, &f.trees), KV_OK);
    ASSERT_EQ(f.trees.count, 2u);
    EXPECT_EQ(kv_pose_tree_count(f.at(0)), 4u);
    EXPECT_EQ(kv_pose_tree_count(f.at(1)), 2u);
    kv_pose_node* four = f.find(0, 4);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->parent->pose->id, 2u);
    EXPECT_EQ(four->pose->transform->dx, t24->dx);
    EXPECT_EQ(children_of(four), (std::vector<uintptr_t>{3}));
    EXPECT_EQ(kv_transform_get_dy(four->first_child->pose->transform), -6);
}

TEST(PoseForest, SortIsStableByDescendingSize)
{
    Forest f;
    auto add_tree = [&f](uintptr_t id, int nodes) {
        // Items are zeroed with calloc and appended by hand; the Forest destructor frees them
        // along with their trees.
        auto* item = static_cast<kv_pose_tree_item*>(std::calloc(1, sizeof(kv_pose_tree_item)));
        item->tree = kv_pose_tree_create();
        item->tree->root = kv_pose_node_create(id, 0, nullptr);
        for (int i = 1; i < nodes; ++i)
            child(item->tree->root, id * 100 + i, xf(0, 0, 0));
        kv_list_append(&f.trees, &item->chain);
    };
    // Tree sizes 1,3,1,3,2 for roots 1 to 5. A stable sort by descending size gives 2 and 4 (three
    // nodes, in insertion order), then 5, then 1 and 3.
    add_tree(1, 1);
    add_tree(2, 3);
    add_tree(3, 1);
    add_tree(4, 3);
    add_tree(5, 2);
    kv_pose_tree_list_sort(&f.trees);
    std::vector<uintptr_t> roots;
    for (uint32_t i = 0; i < 5; ++i)
        roots.push_back(f.at(i)->root->pose->id);
    EXPECT_EQ(roots, (std::vector<uintptr_t>{2, 4, 5, 1, 3}));
    EXPECT_EQ(f.trees.count, 5u);
    // Checks that the sort relinked the prev and next pointers consistently, not only the forward
    // order.
    EXPECT_EQ(f.trees.last->prev->next, f.trees.last);
}

TEST(PoseForest, AssignVisitorGivesGroupsAndInverseTransforms)
{
    std::vector<Tpl> tpls;
    std::vector<kv_mt_entry*> recs;
    for (uint8_t i = 0; i < 4; ++i) {
        tpls.push_back(make(79, {i}));
        recs.push_back(kv_mt_entry_create(tpls.back().get()));
    }
    // Node ids are the template pointers themselves, which is how the assign visitor matches each
    // node to the entry holding that template.
    auto id = [&tpls](int i) { return reinterpret_cast<uintptr_t>(tpls[i].get()); };
    Tree t(kv_pose_tree_create());
    t->root = kv_pose_node_create(id(0), 0, nullptr);
    Xf a = xf(12, -4, 20);
    kv_pose_node* n1 = child(t->root, id(1), a);
    child(n1, id(2), xf(3, 3, 3));

    kv_pose_assign assign{recs.data(), 4, 6, KV_OK};
    // The placements are recorded before the assign walk so each entry's group transform can be
    // compared with the inverse of its node's accumulated placement.
    Walked w = walk(t.get());
    ASSERT_EQ(kv_pose_tree_walk(kv_pose_tree_root_ref(t.get()), kv_pose_tree_assign_visitor, &assign), KV_OK);
    EXPECT_EQ(assign.status, KV_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recs[i]->group, 6) << i;
        ASSERT_TRUE(recs[i]->group_transform) << i;
        Xf expected(kv_transform_invert(w.placed[id(i)].get()));
        EXPECT_EQ(recs[i]->group_transform->dx, expected->dx) << i;
        EXPECT_EQ(recs[i]->group_transform->angle, expected->angle) << i;
    }
    // Template 3 has no node in the tree, so its entry keeps no group and no transform.
    EXPECT_EQ(recs[3]->group, KV_MT_NO_GROUP);
    EXPECT_EQ(recs[3]->group_transform, nullptr);
    for (kv_mt_entry* r : recs)
        kv_mt_entry_free(r);
}

}  // namespace
